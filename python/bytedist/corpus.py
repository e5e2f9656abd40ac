"""Exact byte, pair and triple counts of a whole corpus, counted on a Dask cluster.

    /usr/bin/python3 -m bytedist.corpus PATH... --out DIR [--scheduler tcp://HOST:8786]

Folders are walked; the files are grouped into partitions by size, each partition is counted on
a worker into one partial sum, and the partial sums are added up in a tree whose every node
adds at most --split-every of them, so that no worker ever holds all of them. Counts are
integers, so the sum is exact whatever the order, and a task lost with its worker is simply
counted again. DIR receives counts.npz, summary.json, diagram.bmp and diagram.png.
"""

import argparse
import json
import math
import os
import stat
import sys
import tempfile
import time

import numpy as np

import bytedist

DEFAULT_WIDTH = 969
DEFAULT_HEIGHT = 449
DEFAULT_SPLIT_EVERY = 8
# A partition's partial sum holds up to 16M triple counts (12 bytes each as listed), however
# little was counted into it: partitions are made large, as far as there are enough of them to
# keep every thread busy.
MAX_PARTITION_BYTES = 1 << 30
MIN_PARTITION_BYTES = 4 << 20
MAX_PARTITION_FILES = 4096
MIN_PARTITION_FILES = 16
PARTITIONS_PER_THREAD = 4


def list_files(paths):
    """(path, size) of every ordinary file at or under `paths` (folders walked, symbolic links
    to folders not followed), sorted by path; and (path, reason, message) of each path that is
    no ordinary file or could not be looked at."""
    files, skipped = [], []

    def look(path):
        try:
            info = os.stat(path)
        except OSError as e:
            reason = "missing" if isinstance(e, FileNotFoundError) else "cannot open"
            skipped.append((path, reason, e.strerror))
            return
        if stat.S_ISREG(info.st_mode):
            files.append((path, info.st_size))
        else:
            skipped.append((path, "not an ordinary file", "not an ordinary file"))

    def unreadable_folder(error):
        skipped.append((error.filename, "cannot open", error.strerror))

    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in os.walk(path, onerror=unreadable_folder):
                for name in names:
                    look(os.path.join(folder, name))
        else:
            look(path)
    files.sort()
    return files, skipped


def partition(files, threads, partition_bytes=None):
    """The files cut into groups of about `partition_bytes` each (by default as large as still
    gives PARTITIONS_PER_THREAD groups per thread, within MIN/MAX_PARTITION_BYTES), also cut at
    a number of files that gives as many groups; a file larger than a group is a group alone."""
    total = sum(size for _, size in files)
    wanted = max(1, threads * PARTITIONS_PER_THREAD)
    if partition_bytes is None:
        partition_bytes = min(MAX_PARTITION_BYTES, max(MIN_PARTITION_BYTES, total // wanted))
    max_files = min(MAX_PARTITION_FILES, max(MIN_PARTITION_FILES, -(-len(files) // wanted)))
    groups, group, group_bytes = [], [], 0
    for path, size in files:
        if group and (group_bytes + size > partition_bytes or len(group) >= max_files):
            groups.append(group)
            group, group_bytes = [], 0
        group.append(path)
        group_bytes += size
    if group:
        groups.append(group)
    return groups


class Partial:
    """A partial sum: the counts of the files counted so far, how many they were, and the files
    skipped with their reasons.

    It is what workers send each other, so it pickles in the smaller of two forms: the triples
    listed (12 bytes per distinct triple) or, once more than DENSE_FROM are distinct and every
    count fits, as one dense uint32 table (64 MiB, whatever the partition's size)."""

    __slots__ = ("counts", "counted", "skipped")
    DENSE_FROM = bytedist.TRIPLE_ENTRIES // 3  # 12 bytes each listed, 4 each dense

    def __init__(self, counts, counted, skipped):
        self.counts, self.counted, self.skipped = counts, counted, skipped

    def __getstate__(self):
        c = self.counts
        index, count = c.triples
        if len(index) > self.DENSE_FROM and count.max() <= np.iinfo(np.uint32).max:
            dense = np.zeros(bytedist.TRIPLE_ENTRIES, np.uint32)
            dense[index] = count
            triples = (dense,)
        else:
            triples = (index, count)
        return (c.size, c.bytes, c.pairs, triples, self.counted, self.skipped)

    def __setstate__(self, state):
        size, bytes_, pairs, triples, self.counted, self.skipped = state
        if len(triples) == 1:
            index = np.flatnonzero(triples[0]).astype(np.uint32)
            triples = (index, triples[0][index].astype(np.uint64))
        self.counts = bytedist.Counts(bytes_, pairs, *triples, size)


def count_partition(groups):
    """Counts the files of a partition (an iterable of groups of paths) into one Partial."""
    partial = None
    for group in groups:
        part = Partial(*bytedist.count_files(group))
        partial = part if partial is None else add_partials([partial, part])
    return partial if partial is not None else Partial(bytedist.Counts.zero(), 0, [])


def add_partials(partials):
    """One node of the tree: the sum of a few partial sums."""
    partials = list(partials)
    return Partial(bytedist.total(p.counts for p in partials), sum(p.counted for p in partials),
                   [s for p in partials for s in p.skipped])


def fan_in(partitions, split_every=DEFAULT_SPLIT_EVERY):
    """Partial sums one node of the tree adds: split_every, but fewer than there are partitions,
    so that the last node too adds only some of them (about the square root of the partitions
    while they are fewer than split_every squared)."""
    return max(2, min(split_every, math.isqrt(max(partitions - 1, 0)) + 1))


def reduction(groups, split_every=DEFAULT_SPLIT_EVERY):
    """The Dask computation of the groups' sum: a task per group, then a tree of fan_in()."""
    import dask.bag

    bag = dask.bag.from_sequence(groups, npartitions=len(groups))
    return bag.reduction(count_partition, add_partials,
                         split_every=fan_in(len(groups), split_every))


def count_corpus(client, files, partition_bytes=None, split_every=DEFAULT_SPLIT_EVERY,
                 progress=False):
    """The Partial of `files` ((path, size) pairs), counted on the cluster of `client`, and the
    number of partitions they were counted in."""
    threads = sum(client.nthreads().values())
    groups = partition(files, threads, partition_bytes)
    if not groups:
        return Partial(bytedist.Counts.zero(), 0, []), 0
    future = client.compute(reduction(groups, split_every))
    if progress:
        from distributed import progress as show_progress

        show_progress(future)
    return future.result(), len(groups)


def _write(path, data):
    """Writes data whole to a temporary file beside path, then renames it: never half a file
    under the real name."""
    folder = os.path.dirname(path) or "."
    with tempfile.NamedTemporaryFile(dir=folder, prefix=".tmp-", delete=False) as f:
        try:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        except BaseException:
            os.unlink(f.name)
            raise
    os.chmod(f.name, 0o644)
    os.replace(f.name, path)


def write_results(out, partial, skipped, width, height, scale, top):
    """counts.npz, summary.json, diagram.bmp and diagram.png in the folder `out`."""
    import io

    os.makedirs(out, exist_ok=True)
    counts = partial.counts
    buffer = io.BytesIO()
    np.savez(buffer, bytes=counts.bytes, pairs=counts.pairs, triple_index=counts.triples.index,
             triple_count=counts.triples.count)
    _write(os.path.join(out, "counts.npz"), buffer.getvalue())

    summary = {"files_counted": partial.counted}
    if partial.counted:
        summary.update(bytedist.summary(counts, top))
    summary["files_skipped"] = [{"path": p, "reason": r, "message": m}
                                for p, r, m in sorted(skipped)]
    _write(os.path.join(out, "summary.json"),
           (json.dumps(summary, indent=1) + "\n").encode())
    for name in ("bmp", "png"):
        picture = bytedist.diagram(counts, width, height, scale, shares="exact", format=name)
        _write(os.path.join(out, "diagram." + name), picture)
    return summary


def _size(text):
    try:
        width, height = (int(side) for side in text.split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError("takes WIDTHxHEIGHT") from None
    if not (1 <= width <= 16384 and 1 <= height <= 16384):
        raise argparse.ArgumentTypeError("each side from 1 to 16384")
    return width, height


def _scale(text):
    value = int(text)
    if not 1 <= value <= 100:
        raise argparse.ArgumentTypeError("from 1 to 100")
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m bytedist.corpus",
        description="Counts every byte, pair and triple of adjacent bytes of a corpus, exactly, "
        "on a Dask cluster, and writes counts.npz, summary.json, diagram.bmp and diagram.png.")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="files and folders (walked)")
    parser.add_argument("--out", required=True, metavar="DIR", help="where the results go")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="an existing cluster's scheduler, tcp://HOST:8786; its workers must "
                        "have bytedist and see the files under the same paths (default: a local "
                        "cluster, one worker per core)")
    parser.add_argument("--workers", type=int, default=os.cpu_count(),
                        help="workers of the local cluster (default: the cores, %(default)s)")
    parser.add_argument("--size", type=_size, default=(DEFAULT_WIDTH, DEFAULT_HEIGHT),
                        metavar="WxH", help="the diagram in pixels (default 969x449)")
    parser.add_argument("--scale", type=_scale, default=100,
                        help="percentage at the top of the scale, 1 to 100 (default 100)")
    parser.add_argument("--top", type=int, default=10,
                        help="entries listed per table in summary.json (default 10)")
    parser.add_argument("--partition-bytes", type=int, metavar="N",
                        help="bytes of files per task (default: from the corpus and the cluster)")
    parser.add_argument("--split-every", type=int, default=DEFAULT_SPLIT_EVERY, metavar="K",
                        help="partial sums added per node of the tree (default %(default)s)")
    args = parser.parse_args(argv)
    if args.split_every < 2:
        parser.error("--split-every takes 2 or more")

    from distributed import Client, LocalCluster

    started = time.monotonic()
    files, skipped = list_files(args.paths)
    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    try:
        partial, partitions = count_corpus(client, files, args.partition_bytes, args.split_every,
                                           progress=sys.stdout.isatty())
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    skipped += partial.skipped
    width, height = args.size
    write_results(args.out, partial, skipped, width, height, args.scale, args.top)
    seconds = time.monotonic() - started
    print(f"bytedist.corpus: {partial.counted} files, {partial.counts.size} bytes counted in "
          f"{partitions} partitions, {len(skipped)} skipped, {seconds:.1f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
