"""The corpus run against the command over the same files, counting every process of each:

    PYTHONPATH=build/dev/python /usr/bin/python3 bench/bench_corpus_run.py PATH... \\
        [--command build/dev/bytedist] [--repeat 3] [--workers 2]

1. `bytedist --output x.bmp FILE...` and `python3 -m bytedist.corpus FILE... --workers N` (N
   threads of the run's own process) over the same list of files (those of PATH that the
   corpus counts: readable, at least 3 bytes), taking turns, --repeat times each: wall time and
   CPU time. The CPU time is the run's own and that of every process it started and waited
   for, as wait4 reports it.
2. The same files on a cluster started as docs/scale.md says: `dask-scheduler` and `dask-worker
   --nworkers N --nthreads 1` on the loopback address with TLS certificates of an authority made
   for it, and the corpus run sent to it with --scheduler: wall time, the CPU of the client, the
   scheduler and the workers apart, MB and files per CPU second of the workers (the figure per
   core), and whether counts.npz equals the local run's.
Files are read once before anything is timed, so that every run finds them in the page cache.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from typing import List, Sequence, Tuple

import numpy as np

import bytedist.corpus as corpus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "python"))
from test_corpus import make_certificates  # noqa: E402


def timed(argv: Sequence[str]) -> Tuple[float, float]:
    """Runs argv to its end; its wall time and the CPU seconds of it and of every process it
    waited for. Fails when the run fails."""
    started = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - started
    process.returncode = os.waitstatus_to_exitcode(status)
    assert process.stderr is not None
    said = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        raise SystemExit(f"{argv[0]} ... failed ({process.returncode}): {said}")
    return seconds, usage.ru_utime + usage.ru_stime


def tree_cpu(pid: int) -> float:
    """CPU seconds so far of a running process and its living descendants."""
    import psutil

    root = psutil.Process(pid)
    total = 0.0
    for p in [root, *root.children(recursive=True)]:
        times = p.cpu_times()
        total += times.user + times.system
    return total


def counted_files(paths: Sequence[str]) -> List[str]:
    files, _ = corpus.list_files(paths)
    chosen = [path for path, size in files if size >= 3 and os.access(path, os.R_OK)]
    for path in chosen:
        with open(path, "rb") as f:
            while f.read(1 << 20):
                pass
    return chosen


def corpus_argv(files: Sequence[str], out: str, *more: str) -> List[str]:
    return [sys.executable, "-m", "bytedist.corpus", *files, "--out", out, *more]


def side_by_side(command: str, files: Sequence[str], workers: int, repeat: int, top: str) -> None:
    bmp = os.path.join(top, "x.bmp")
    out = os.path.join(top, "local")
    os.mkdir(out)
    runs = {"command": [], "corpus": []}  # type: dict
    for _ in range(repeat):
        runs["command"].append(timed([command, "--output", bmp, *files]))
        runs["corpus"].append(timed(corpus_argv(files, out, "--workers", str(workers))))
    for name, figures in runs.items():
        walls, cpus = zip(*figures)
        print(f"{name}: wall {' '.join(f'{w:.2f}' for w in walls)} s, "
              f"CPU {' '.join(f'{c:.2f}' for c in cpus)} s")
    wall = [c[0] / m[0] for c, m in zip(runs["corpus"], runs["command"])]
    cpu = [c[1] / m[1] for c, m in zip(runs["corpus"], runs["command"])]
    print(f"corpus / command, run by run: wall {' '.join(f'{r:.2f}' for r in wall)}, "
          f"CPU {' '.join(f'{r:.2f}' for r in cpu)} (median {statistics.median(wall):.2f} and "
          f"{statistics.median(cpu):.2f})")


def wait_for(path: str, seconds: float) -> None:
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise SystemExit(f"{path} did not appear within {seconds} s")
        time.sleep(0.1)


def on_loopback_cluster(files: Sequence[str], workers: int, top: str, mb: float) -> None:
    tls = make_certificates(top, "cluster")
    ca, cert, key = tls[1::2]
    server_tls = ["--tls-ca-file", ca, "--tls-cert", cert, "--tls-key", key]
    scheduler_file = os.path.join(top, "scheduler.json")
    # What the cluster says goes to files of its own, read when something fails.
    scheduler_log = open(os.path.join(top, "scheduler.log"), "w")
    worker_log = open(os.path.join(top, "worker.log"), "w")
    # Their HTTP servers on the loopback address, serving nothing, as docs/scale.md says.
    scheduler = subprocess.Popen(
        ["dask-scheduler", "--protocol", "tls", "--host", "127.0.0.1", "--port", "0",
         "--no-dashboard", "--dashboard-address", "127.0.0.1:0", "--scheduler-file",
         scheduler_file, *server_tls],
        stdout=subprocess.DEVNULL, stderr=scheduler_log,
        env=dict(os.environ, DASK_DISTRIBUTED__SCHEDULER__HTTP__ROUTES="[]"))
    worker = None
    try:
        wait_for(scheduler_file, 60)
        time.sleep(0.5)  # written before it is complete on some versions
        with open(scheduler_file) as f:
            address = json.load(f)["address"]
        # The workers import bytedist from wherever this process did.
        environment = dict(os.environ, DASK_DISTRIBUTED__WORKER__HTTP__ROUTES="[]")
        environment["PYTHONPATH"] = os.pathsep.join(
            os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p)
        worker = subprocess.Popen(
            ["dask-worker", address, "--host", "127.0.0.1", "--nworkers", str(workers),
             "--nthreads", "1", "--memory-limit", "3GiB", "--no-dashboard",
             "--dashboard-address", "127.0.0.1:0", *server_tls],
            stdout=subprocess.DEVNULL, stderr=worker_log, env=environment)
        from distributed import Client
        from distributed.security import Security

        security = Security(tls_ca_file=ca, tls_client_cert=cert, tls_client_key=key,
                            require_encryption=True)
        with Client(address, security=security, timeout=60) as client:
            client.wait_for_workers(workers, timeout=120)
        out = os.path.join(top, "cluster")
        os.mkdir(out)
        before = tree_cpu(scheduler.pid), tree_cpu(worker.pid)
        wall, client_cpu = timed(corpus_argv(files, out, "--scheduler", address, *tls))
        scheduler_cpu = tree_cpu(scheduler.pid) - before[0]
        workers_cpu = tree_cpu(worker.pid) - before[1]
    except BaseException:
        for log in (scheduler_log, worker_log):
            log.flush()
            with open(log.name) as f:
                print(f"{log.name}:\n{f.read()[-3000:]}", file=sys.stderr)
        raise
    finally:
        for process in (worker, scheduler):
            if process is not None:
                process.terminate()
                try:
                    process.wait(30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        scheduler_log.close()
        worker_log.close()
    with np.load(os.path.join(out, "counts.npz")) as a, \
            np.load(os.path.join(top, "local", "counts.npz")) as b:
        same = sorted(a.files) == sorted(b.files) and all(
            np.array_equal(a[name], b[name]) for name in a.files)
    print(f"loopback TLS cluster, {workers} worker processes: {wall:.2f} s wall "
          f"({mb / wall:.1f} MB/s, {len(files) / wall:.0f} files/s); CPU: client "
          f"{client_cpu:.2f} s, scheduler {scheduler_cpu:.2f} s, workers {workers_cpu:.2f} s; "
          f"per worker CPU second {mb / workers_cpu:.1f} MB and "
          f"{len(files) / workers_cpu:.0f} files; same counts as the local run: {same}")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("paths", nargs="+")
    parser.add_argument("--command", default="build/dev/bytedist")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()

    files = counted_files(args.paths)
    mb = sum(os.path.getsize(path) for path in files) / 1e6
    print(f"{len(files)} files, {mb:.1f} MB, in the page cache")
    with tempfile.TemporaryDirectory() as top:
        side_by_side(os.path.abspath(args.command), files, args.workers, args.repeat, top)
        on_loopback_cluster(files, args.workers, top, mb)


if __name__ == "__main__":
    main()
