"""Counting alone from Python against the command drawing the same files, in one run:

    PYTHONPATH=build/dev/python /usr/bin/python3 bench/bench_count.py [--command build/dev/bytedist]

1. 2,000 files of 4 KiB, in one thread: a loop of count() that drops each result, one that keeps
   them all (`[bytedist.count(f) for f in files]`, as a feature table is built), one call of
   count_files(), and the command drawing all of them (`bytedist --output x.bmp FILE...`): files
   per second, best of 3, and the kept loop's time against the command's.
2. The memory the kept counts hold beyond the interpreter, in a fresh process.
3. count() of 48 MiB of random bytes in a fresh process: its peak memory above the process's
   start, beside the size of the counts it returns.
The small files are ten copies of /usr/bin/bash cut in order into pieces of 4 KiB, the first
2,000 of them: a program's bytes, with the few distinct pairs and triples of such a piece. Files
are made once under $BENCH_DIR (default /tmp/bytedist-bench).
"""

import argparse
import os
import subprocess
import sys
import time

import bytedist

WORK = os.environ.get("BENCH_DIR", "/tmp/bytedist-bench")


def small_files(n=2000, size=4096, program="/usr/bin/bash"):
    folder = os.path.join(WORK, "count-small-bash")
    os.makedirs(folder, exist_ok=True)
    with open(program, "rb") as f:
        data = f.read() * 10
    paths = []
    for i in range(n):
        p = os.path.join(folder, f"f{i:04d}")
        piece = data[i * size:(i + 1) * size]
        if not os.path.exists(p) or os.path.getsize(p) != size:
            with open(p, "wb") as f:
                f.write(piece)
        paths.append(p)
    return paths


def best(times, run):
    fastest = float("inf")
    for _ in range(times):
        started = time.perf_counter()
        run()
        fastest = min(fastest, time.perf_counter() - started)
    return fastest


# Run in a fresh interpreter: the memory the kept counts of the files named on stdin hold.
KEPT_PROBE = """
import sys
import bytedist
def rss_kib():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
paths = sys.stdin.read().split()
bytedist.count(paths[0])
start = rss_kib()
kept = [bytedist.count(p) for p in paths]
print(rss_kib() - start)
"""

# Run in a fresh interpreter: the peak above its start, and the size of what count() returned.
MEMORY_PROBE = """
import sys
import bytedist
def status_kib(field):
    # VmHWM, the peak, is this process's own; ru_maxrss would carry the parent's over from fork.
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))
start = status_kib("VmRSS")
c = bytedist.count(sys.argv[1])
peak = status_kib("VmHWM")
# As the counts hold them, before an access makes the public arrays.
returned = sum(array.nbytes for table in c._tuple()[1:] for array in table if array is not None)
print(start, peak, returned // 1024)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--command", default="build/dev/bytedist")
    args = parser.parse_args()

    paths = small_files()
    for p in paths:
        with open(p, "rb") as f:
            f.read()
    bmp = os.path.join(WORK, "count.bmp")

    def count_each():
        for p in paths:
            bytedist.count(p)

    def count_kept():
        kept = [bytedist.count(p) for p in paths]
        return kept

    loop = best(3, count_each)
    kept = best(3, count_kept)
    files = best(3, lambda: bytedist.count_files(paths))
    command = best(3, lambda: subprocess.run([args.command, "--output", bmp, *paths], check=True,
                                             stdout=subprocess.DEVNULL))
    n = len(paths)
    print(f"{n} pieces of 4 KiB of a program, files/s: count() loop {n / loop:.0f}, kept "
          f"{n / kept:.0f}, count_files {n / files:.0f}, command {n / command:.0f}; the kept loop "
          f"takes {kept / command:.2f}x the command's time")
    held = subprocess.run([sys.executable, "-c", KEPT_PROBE], input="\n".join(paths), check=True,
                          capture_output=True, text=True, env=os.environ).stdout
    print(f"the kept counts hold {int(held) / 1024:.1f} MiB beyond the interpreter, "
          f"{int(held) / n:.1f} KiB a piece")

    big = os.path.join(WORK, "count-random-48m")
    if not os.path.exists(big) or os.path.getsize(big) != 48 << 20:
        with open(big, "wb") as f:
            f.write(os.urandom(48 << 20))
    with open(big, "rb") as f:
        f.read()
    out = subprocess.run([sys.executable, "-c", MEMORY_PROBE, big], check=True,
                         capture_output=True, text=True, env=os.environ).stdout.split()
    start, peak, returned = (int(v) for v in out)
    print(f"count() of 48 MiB random: peak {(peak - start) / 1024:.0f} MiB above the start, "
          f"the counts returned take {returned / 1024:.0f} MiB: "
          f"{(peak - start - returned) / 1024:.0f} MiB beyond them")


if __name__ == "__main__":
    main()
