"""What the entropy profile costs, measured on this machine with the built command:

    /usr/bin/python3 bench/bench_profile.py build/dev/bytedist [--mib 256] [--repeat 3]

On a file of random bytes and one of executables (the files of /usr/bin and /usr/lib one after
the other) of --mib MiB each, in the page cache, it times in turns (each command once a round,
--repeat rounds; the best wall time and the best CPU time of each):

    cat FILE > /dev/null
    bytedist --output x.bmp FILE
    bytedist --output x.bmp --profile p.csv FILE
    bytedist --profile p.csv FILE
    bytedist --version

and prints the ratios the profile is held to: with the picture, against the picture alone; alone,
against cat. The last command reads no file: its time against cat's is the least the profile
alone could take against cat, were reading and counting free. Wall-clock times of one machine;
the ratios within one run are what compare. The CPU times (user and system, all threads) show
what the profile costs where the machine is busy with other work and wall times are noise.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time


def executables(size):
    """About `size` bytes of the ordinary files under /usr/bin and /usr/lib, one after the other."""
    out = bytearray()
    for root in ("/usr/bin", "/usr/lib"):
        for folder, _, names in os.walk(root):
            for name in sorted(names):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                try:
                    with open(path, "rb") as f:
                        out += f.read(size - len(out))
                except OSError:
                    continue
                if len(out) >= size:
                    return bytes(out)
    return bytes(out)


def timed(command):
    """Wall and CPU seconds (user and system, all threads) of one run, output to /dev/null."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    size = args.mib << 20
    exe = os.path.abspath(args.exe)
    with tempfile.TemporaryDirectory() as d:
        files = {"random": os.urandom(size), "executables": executables(size)}
        for kind, data in files.items():
            path = os.path.join(d, kind)
            with open(path, "wb") as f:
                f.write(data)
            files[kind] = path
        out = lambda name: os.path.join(d, name)  # noqa: E731
        for kind, path in files.items():
            timed(["cat", path])  # into the cache
            commands = {
                "cat": ["cat", path],
                "picture": [exe, "--output", out("x.bmp"), path],
                "picture+profile": [exe, "--output", out("x.bmp"), "--profile", out("p.csv"),
                                    path],
                "profile": [exe, "--profile", out("p.csv"), path],
                "start-up": [exe, "--version"],
            }
            wall = {name: float("inf") for name in commands}
            cpu = dict(wall)
            for _ in range(args.repeat):
                for name, command in commands.items():
                    w, c = timed(command)
                    wall[name] = min(wall[name], w)
                    cpu[name] = min(cpu[name], c)
            mib = os.path.getsize(path) / 2**20
            print(f"{kind}, {mib:.0f} MiB:             wall      CPU")
            for name in commands:
                print(f"  {name:16s} {wall[name]:8.3f} s {cpu[name]:7.3f} s")
            for label, a, b, goal in (("picture+profile / picture", "picture+profile", "picture",
                                       1.15), ("profile / cat", "profile", "cat", 1.5),
                                      ("start-up / cat", "start-up", "cat", None)):
                held = f"   (goal at most {goal} wall)" if goal else ""
                print(f"  {label:26s} {wall[a] / wall[b]:5.2f} wall, {cpu[a] / cpu[b]:5.2f} CPU"
                      + held)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
