#!/usr/bin/env bash
# Runs a libFuzzer target as a test.
#   run_fuzzer.sh seeds TARGET SEEDS
#       every input in the folder SEEDS once: what was found before stays fixed
#   run_fuzzer.sh fuzz TARGET SEEDS FINDINGS SECONDS [CORPUS]
#       fuzzes for SECONDS from the seeds copied into CORPUS (default: a temporary folder,
#       removed afterwards), and what an earlier run left there; what it finds interesting is
#       added to CORPUS. SEEDS is only read. An input that fails is kept in the folder FINDINGS
#       and its path printed.
# Exits 0 when no input failed, 1 otherwise, 2 on bad usage.
set -euo pipefail

usage() {
    echo "usage: run_fuzzer.sh seeds TARGET SEEDS | run_fuzzer.sh fuzz TARGET SEEDS FINDINGS SECONDS [CORPUS]" >&2
    exit 2
}

# Time and memory for one input: far above what any seed takes, so that only a real hang or
# blow-up fails.
limits=(-timeout=10 -rss_limit_mb=2048)

(($# >= 3)) || usage
mode=$1 target=$2 seeds=$3
[[ -d $seeds ]] || { echo "run_fuzzer.sh: $seeds: no such folder" >&2; exit 2; }

log=$(mktemp)
work=
cleanup() {
    rm -f "$log"
    [[ -z $work ]] || rm -rf "$work"
}
trap cleanup EXIT

# The fuzzer's output when it failed, and the failing input: the seed it ran last, or the file
# it kept.
report() {
    # Without the input's bytes as hex and Base64: the file holds them.
    grep -v -E '^(0x|Base64: )' "$log" | tail -n 80 | cut -c 1-300
    local unit pattern='Test unit written to'
    [[ $mode == fuzz ]] || pattern='Running:'
    unit=$(sed -n "s/^.*$pattern \(.*\)\$/\1/p" "$log" | tail -n 1)
    if [[ -n $unit ]]; then
        echo "run_fuzzer.sh: failing input: $unit"
        echo "run_fuzzer.sh: to run it again: $target $unit"
    fi
}

case $mode in
seeds)
    (($# == 3)) || usage
    shopt -s nullglob
    inputs=("$seeds"/*)
    ((${#inputs[@]})) || { echo "run_fuzzer.sh: $seeds: no seeds" >&2; exit 1; }
    if ! "$target" "${limits[@]}" "${inputs[@]}" >"$log" 2>&1; then
        report
        exit 1
    fi
    echo "run_fuzzer.sh: ${#inputs[@]} seeds of $(basename "$seeds") passed"
    ;;
fuzz)
    (($# == 5 || $# == 6)) || usage
    findings=$4 seconds=$5 corpus=${6:-}
    if [[ -z $corpus ]]; then
        work=$(mktemp -d)
        corpus=$work/corpus
    fi
    mkdir -p "$corpus" "$findings"
    cp -f -- "$seeds"/* "$corpus"/
    if ! "$target" "${limits[@]}" -max_total_time="$seconds" -artifact_prefix="$findings/" \
        "$corpus" >"$log" 2>&1; then
        report
        exit 1
    fi
    grep -E '^Done [0-9]+ runs' "$log" || tail -n 1 "$log"
    ;;
*)
    usage
    ;;
esac
