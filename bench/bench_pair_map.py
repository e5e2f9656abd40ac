"""What a pair map costs, measured on this machine with the built package:

    PYTHONPATH=build/dev/python /usr/bin/python3 bench/bench_pair_map.py [--repeat 200]

For the counts of an executable (/usr/bin/ls) and of 16 MiB of random bytes it times, best of
--repeat, bytedist.pair_map(counts) and pair_diff_map(counts, other) at cell 1 and 2, against the
same map computed in numpy from the straight formula (np.log of every count, rounded, looked up
in a palette) as the reference, and prints milliseconds and the ratio to the reference. The
map is held to under 10 ms per counts object.
"""

import argparse
import os
import tempfile
import time

import numpy as np

import bytedist


def best(function, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return min(times)


def straight(counts, palette):
    """The map at cell 1 in numpy: index round(255 ln c / ln m), black at 0."""
    pairs = counts.pairs.astype(np.float64)
    m = pairs.max()
    with np.errstate(divide="ignore"):
        index = np.rint(255 * np.log(pairs) / np.log(m)) if m > 1 else np.full(pairs.shape, 255.0)
    out = palette[np.clip(index, 0, 255).astype(np.intp)]
    out[pairs == 0] = 0
    return out.reshape(256, 256, 3)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=200)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "random")
        with open(path, "wb") as f:
            f.write(os.urandom(16 << 20))
        files = {"/usr/bin/ls": bytedist.count("/usr/bin/ls"), "random": bytedist.count(path)}
    # Any 256 colours: the reference's cost does not depend on them.
    palette = np.random.default_rng(0).integers(0, 256, (256, 3), dtype=np.uint8)
    worst = 0.0
    for name, counts in files.items():
        reference = best(lambda: straight(counts, palette), args.repeat)
        print(f"{name}: numpy's straight formula {reference * 1e3:.3f} ms")
        other = files["random" if name != "random" else "/usr/bin/ls"]
        for label, function in [
            ("pair_map, cell 1", lambda: bytedist.pair_map(counts)),
            ("pair_map, cell 2", lambda: bytedist.pair_map(counts, cell=2)),
            ("pair_diff_map, cell 1", lambda: bytedist.pair_diff_map(counts, other)),
        ]:
            t = best(function, args.repeat)
            if label.startswith("pair_map"):
                worst = max(worst, t)
            print(f"  {label}: {t * 1e3:.3f} ms, {t / reference:.2f}x the reference")
    print(f"slowest pair_map: {worst * 1e3:.3f} ms (limit 10 ms): "
          f"{'ok' if worst < 0.010 else 'TOO SLOW'}")


if __name__ == "__main__":
    main()
