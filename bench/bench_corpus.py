"""The figures docs/scale.md plans with, measured on this machine:

    PYTHONPATH=build/dev/python /usr/bin/python3 bench/bench_corpus.py PATH... [--workers 2]

1. One process, one thread, counting the files partition by partition as a worker does: files/s,
   MB/s (the per-core counting rate), and the size of each partition's partial sum, which is
   what a worker sends on.
2. The tree of partial sums those partitions make with --split-every: its depth and the bytes
   every node passes up.
3. The same files on a local cluster of --workers single-threaded worker processes, as on the
   machines of a cluster (the cluster's start-up timed apart), and that both gave the same
   counts.
Run it twice and take the second: the first run reads from disk, the second from the page cache.
"""

import argparse
import pickle
import time

import bytedist.corpus as corpus


def nbytes(partial):
    """Bytes a partial sum takes on the wire: pickled as Dask sends it."""
    return len(pickle.dumps(partial, protocol=5))


def _cpu_seconds():
    import psutil

    times = psutil.Process().cpu_times()
    return times.user + times.system


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("paths", nargs="+")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--split-every", type=int, default=corpus.DEFAULT_SPLIT_EVERY)
    args = parser.parse_args()

    files, _ = corpus.list_files(args.paths)
    groups = corpus.partition(files, args.workers)
    total_bytes = sum(size for _, size in files)
    mb = total_bytes / 1e6
    print(f"{len(files)} files, {mb:.1f} MB, {len(groups)} partitions for {args.workers} "
          f"threads (up to {max(len(g) for g in groups)} files each)")

    started, cpu_started = time.perf_counter(), time.process_time()
    partials = [corpus.count_partition([g]) for g in groups]
    seconds, cpu = time.perf_counter() - started, time.process_time() - cpu_started
    counted = sum(p.counted for p in partials)
    print(f"one process, one thread: {seconds:.2f} s, {counted / seconds:.0f} files/s, "
          f"{mb / seconds:.1f} MB/s; CPU {cpu:.2f} s, {mb / cpu:.1f} MB per CPU second")
    sizes = [nbytes(p) for p in partials]
    print(f"partial sums of the partitions: {sum(sizes) / 1e6:.1f} MB in all, "
          f"{sum(sizes) / len(files) / 1e3:.1f} kB per file, largest {max(sizes) / 1e6:.1f} MB, "
          f"distinct triples up to {max(len(p.counts.triples.index) for p in partials)}")

    split_every = corpus.fan_in(len(partials), args.split_every)
    level, depth, passed_up, adding = partials, 0, 0, 0.0
    while len(level) > 1:
        passed_up += sum(nbytes(p) for p in level)
        started = time.perf_counter()
        level = [corpus.add_partials(level[i:i + split_every])
                 for i in range(0, len(level), split_every)]
        adding += time.perf_counter() - started
        depth += 1
    print(f"tree of {len(partials)} partial sums, {split_every} a node: depth {depth}, "
          f"{passed_up / 1e6:.1f} MB passed up ({passed_up / len(files) / 1e3:.1f} kB per file), "
          f"adding took {adding:.2f} s in one thread; result "
          f"{nbytes(level[0]) / 1e6:.1f} MB")

    from distributed import Client, LocalCluster

    started = time.perf_counter()
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=None)
    client = Client(cluster)
    print(f"local cluster of {args.workers} workers started in "
          f"{time.perf_counter() - started:.2f} s")
    try:
        cpu_before = sum(client.run(_cpu_seconds).values())
        started = time.perf_counter()
        result, _ = corpus.count_corpus(client, files, split_every=args.split_every)
        seconds = time.perf_counter() - started
        cpu = sum(client.run(_cpu_seconds).values()) - cpu_before
    finally:
        client.close()
        cluster.close()
    print(f"local cluster: {seconds:.2f} s, {result.counted / seconds:.0f} files/s, "
          f"{mb / seconds:.1f} MB/s; workers' CPU {cpu:.2f} s, {mb / cpu:.1f} MB per CPU second; "
          f"same counts as one process: {result.counts == level[0].counts}")


if __name__ == "__main__":
    main()
