"""What searching a file costs, measured on this machine with the built command:

    /usr/bin/python3 bench/bench_find.py build/dev/bytedist [--mib 256] [--repeat 7]

On a file of --mib MiB of random bytes in the page cache, it times in turns, --repeat times each,
alternating the two so that both see the same state of the machine:

    LC_ALL=C grep -c -F -a xyz FILE      (its count read from a pipe)
    bytedist --find 78797a FILE > /dev/null

and prints the median of each and their ratio, which is held to at most 1.2. A rare pattern:
both spend their time scanning, not writing. grep's count goes to a pipe, not to /dev/null: GNU
grep that writes to /dev/null stops at the first match, as -q does, and would not read the file
through. Wall-clock times of one machine; the ratio within one run is what compares.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Dict, List


def timed(command: List[str], to_null: bool) -> float:
    """Seconds the command takes, its standard output sent to /dev/null or read from a pipe."""
    environment = {**os.environ, "LC_ALL": "C"}
    start = time.perf_counter()
    # grep -c exits 1 when it counts no line: that is no failure here.
    if to_null:
        with open(os.devnull, "wb") as null:
            subprocess.run(command, stdout=null, check=False, env=environment)
    else:
        subprocess.run(command, stdout=subprocess.PIPE, check=False, env=environment)
    return time.perf_counter() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=(__doc__ or "").splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "random")
        with open(path, "wb") as f:
            for _ in range(args.mib):
                f.write(os.urandom(1 << 20))
        commands = {
            "grep": ["grep", "-c", "-F", "-a", "xyz", path],
            "bytedist": [exe, "--find", "78797a", path],
        }
        for name, command in commands.items():  # into the page cache, and each program's pages
            timed(command, name == "bytedist")
        times: Dict[str, List[float]] = {name: [] for name in commands}
        for _ in range(args.repeat):
            for name, command in commands.items():
                times[name].append(timed(command, name == "bytedist"))
    median = {name: statistics.median(t) for name, t in times.items()}
    for name, seconds in median.items():
        print(f"{name:9} median {seconds * 1000:8.1f} ms of {args.repeat} "
              f"({', '.join(f'{t * 1000:.0f}' for t in times[name])})")
    ratio = median["bytedist"] / median["grep"]
    print(f"bytedist / grep: {ratio:.2f} (goal: at most 1.2)")
    return 0 if ratio <= 1.2 else 1


if __name__ == "__main__":
    sys.exit(main())
