"""What the entropy profile costs, measured on this machine with the built command:

    /usr/bin/python3 bench/bench_profile.py build/dev/bytedist [--mib 256] [--repeat 3]

On a file of random bytes and one of executables (the files of /usr/bin and /usr/lib one after
the other) of --mib MiB each, in the page cache, it times in turns, best of --repeat:

    cat FILE > /dev/null
    bytedist --output x.bmp FILE
    bytedist --output x.bmp --profile p.csv FILE
    bytedist --profile p.csv FILE

and prints the ratios the profile is held to: with the picture, against the picture alone; alone,
against cat. Wall-clock times of one machine; the ratios within one run are what compare.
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


def best(command, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True)
        times.append(time.perf_counter() - start)
    return min(times)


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
            subprocess.run(f"cat {path} > /dev/null", shell=True, check=True)  # into the cache
            commands = {
                "cat": f"cat {path} > /dev/null",
                "picture": f"{exe} --output {out('x.bmp')} {path}",
                "picture+profile": f"{exe} --output {out('x.bmp')} --profile {out('p.csv')} {path}",
                "profile": f"{exe} --profile {out('p.csv')} {path}",
            }
            t = {name: best(command, args.repeat) for name, command in commands.items()}
            mib = os.path.getsize(path) / 2**20
            print(f"{kind}, {mib:.0f} MiB:")
            for name, seconds in t.items():
                print(f"  {name:16s} {seconds:8.3f} s")
            print(f"  picture+profile / picture: {t['picture+profile'] / t['picture']:.2f}"
                  f"   (goal at most 1.15)")
            print(f"  profile / cat:             {t['profile'] / t['cat']:.2f}"
                  f"   (goal at most 1.5)")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
