"""Counting alone from Python against the command drawing the same files, in one run:

    PYTHONPATH=build/dev/python /usr/bin/python3 bench/bench_count.py [--command build/dev/bytedist]

1. 2,000 files of 4 KiB, in one thread: a loop of count(), one call of count_files(), and the
   command drawing all of them (`bytedist --output x.bmp FILE...`): files per second, best of 3.
2. count() of 48 MiB of random bytes in a fresh process: its peak memory above the process's
   start, beside the size of the counts it returns.
Files are made once under $BENCH_DIR (default /tmp/bytedist-bench).
"""

import argparse
import os
import subprocess
import sys
import time

import bytedist

WORK = os.environ.get("BENCH_DIR", "/tmp/bytedist-bench")


def small_files(n=2000, size=4096):
    folder = os.path.join(WORK, "count-small")
    os.makedirs(folder, exist_ok=True)
    rng = __import__("random").Random(5)
    paths = []
    for i in range(n):
        p = os.path.join(folder, f"f{i}")
        if not os.path.exists(p) or os.path.getsize(p) != size:
            with open(p, "wb") as f:
                f.write(rng.randbytes(size))
        paths.append(p)
    return paths


def best(times, run):
    fastest = float("inf")
    for _ in range(times):
        started = time.perf_counter()
        run()
        fastest = min(fastest, time.perf_counter() - started)
    return fastest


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
returned = (c.bytes.nbytes + c.pairs.nbytes + c.triples.index.nbytes + c.triples.count.nbytes)
print(start, status_kib("VmHWM"), returned // 1024)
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

    loop = best(3, count_each)
    files = best(3, lambda: bytedist.count_files(paths))
    command = best(3, lambda: subprocess.run([args.command, "--output", bmp, *paths], check=True,
                                             stdout=subprocess.DEVNULL))
    n = len(paths)
    print(f"{n} files of 4 KiB, files/s: count() loop {n / loop:.0f}, count_files {n / files:.0f}, "
          f"command {n / command:.0f}; loop against the command {command / loop:.2f}x as fast")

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
