"""Exact byte, pair and triple counts of a whole corpus, counted by Dask: on threads of this
process, or on a cluster.

    /usr/bin/python3 -m bytedist.corpus PATH... --out DIR [--workers N | --scheduler
        tls://HOST:8786 --tls-ca-file CA.pem --tls-cert CERT.pem --tls-key KEY.pem]

Folders are walked; the files are grouped into partitions by size, each partition is counted by
one task into one partial sum, and the partial sums are added up in a tree whose every node
adds at most --split-every of them, so that no task ever holds all of them. Counts are
integers, so the sum is exact whatever the order, and a task lost with its worker is simply
counted again. DIR receives counts.npz, summary.json, diagram.bmp and diagram.png, all four
new or all four as they were.
"""

import os
import sys

import bytedist  # loaded already: the package holds this module

# The run makes and frees lists of counts of hundreds of MB; glibc serves each from fresh pages
# that the kernel faults in one 4 KiB page at a time, which cost the run more CPU than merging
# them. Allowed huge pages for its blocks (a tunable read when a process starts), it faults in
# 2 MiB at a time. So the command starts itself once more with the tunable, first of all (for
# `python3 -m bytedist.corpus`, the package did so as it was imported).
if __name__ == "__main__":
    bytedist._restart_with_huge_pages()

# The imports after that start.
import argparse  # noqa: E402
import concurrent.futures  # noqa: E402
import contextlib  # noqa: E402
import json  # noqa: E402
import logging  # noqa: E402
import math  # noqa: E402
import re  # noqa: E402
import signal  # noqa: E402
import stat  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402
from typing import (Any, Callable, ContextManager, Dict, Iterable, Iterator, List,  # noqa: E402
                    Optional, Sequence, Tuple, Union)

import numpy as np  # noqa: E402

from bytedist import Skipped  # noqa: E402

# A file listed under a second name: a symbolic or hard link to a file already listed.
REASON_SAME_FILE = "same file"
DEFAULT_SPLIT_EVERY = 8
# A partition's partial sum holds up to 16M triple counts (12 bytes each as listed), however
# little was counted into it, and listing, moving and adding them up costs about as much as
# counting some hundred MB: partitions are made large, one per thread where the corpus is
# smaller than a partition of MAX_PARTITION_BYTES for each (on two threads, /usr/bin's 812 MB
# took 4.9 CPU-s in 3 partitions, 5.5 to 6.1 in 6 and 6.5 to 6.6 in 12, the wall time alike).
# Larger corpora get partitions of MAX_PARTITION_BYTES, many per thread, which even out the
# threads that finish first.
MAX_PARTITION_BYTES = 1 << 30
MIN_PARTITION_BYTES = 4 << 20
MAX_PARTITION_FILES = 4096
MIN_PARTITION_FILES = 16
PARTITIONS_PER_THREAD = 1


def list_files(paths: Iterable[str]) -> Tuple[List[Tuple[str, int]], List[Skipped]]:
    """(path, size) of every ordinary file at or under `paths` (folders walked, symbolic links
    to folders not followed), sorted by path, each file once; and (path, reason, message) of each
    path that is no ordinary file, could not be looked at, or is a file already listed under
    another name (a link or a second hard link to it: "same file")."""
    found: List[Tuple[str, int, Tuple[int, int]]] = []
    skipped: List[Skipped] = []

    def look(path: str) -> None:
        try:
            info = os.stat(path)
        except OSError as e:
            # As the module says it: nothing there is "missing"; a loop of links, a folder that
            # may not be searched, ... "cannot open", with the system's reason.
            missing = isinstance(e, (FileNotFoundError, NotADirectoryError))
            reason = bytedist.REASON_MISSING if missing else bytedist.REASON_CANNOT_OPEN
            skipped.append((path, reason, e.strerror))
            return
        if stat.S_ISREG(info.st_mode):
            found.append((path, info.st_size, (info.st_dev, info.st_ino)))
        else:
            skipped.append((path, bytedist.REASON_NOT_ORDINARY, "not an ordinary file"))

    def unreadable_folder(error: OSError) -> None:
        skipped.append((error.filename, bytedist.REASON_CANNOT_OPEN, error.strerror))

    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in os.walk(path, onerror=unreadable_folder):
                for name in names:
                    look(os.path.join(folder, name))
        else:
            look(path)
    found.sort()
    files: List[Tuple[str, int]] = []
    first_name: Dict[Tuple[int, int], str] = {}
    for path, size, identity in found:
        if identity in first_name:
            skipped.append((path, REASON_SAME_FILE, "same file as " + first_name[identity]))
        else:
            first_name[identity] = path
            files.append((path, size))
    return files, skipped


def partition(files: Sequence[Tuple[str, int]], threads: int,
              partition_bytes: Optional[int] = None) -> List[List[str]]:
    """The files cut, in their order, into groups of about `partition_bytes` each (by default
    as large as still gives PARTITIONS_PER_THREAD groups per thread, within
    MIN/MAX_PARTITION_BYTES), also cut at a number of files that gives as many groups.

    A file goes to the group its middle byte falls in, counting bytes from the first file, or
    the group its position falls in, counting files, whichever comes later: so the groups wanted
    are that many (not one more with what the first ones left over, which would cost a partial
    sum more and keep one thread counting while the others wait)."""
    total = sum(size for _, size in files)
    wanted = max(1, threads * PARTITIONS_PER_THREAD)
    if partition_bytes is None:
        partition_bytes = min(MAX_PARTITION_BYTES, max(MIN_PARTITION_BYTES, -(-total // wanted)))
    max_files = min(MAX_PARTITION_FILES, max(MIN_PARTITION_FILES, -(-len(files) // wanted)))
    groups: List[List[str]] = []
    index = -1
    before = 0
    for number, (path, size) in enumerate(files):
        # Twice the middle byte's offset, in whole numbers.
        by_bytes = (2 * before + size) // (2 * partition_bytes)
        at = max(index, by_bytes, number // max_files)
        if at != index:
            groups.append([])
            index = at
        groups[-1].append(path)
        before += size
    return groups


class Partial:
    """A partial sum: the counts of the files counted so far, how many they were, and the files
    skipped with their reasons.

    It is what workers send each other, so it pickles in the smaller of two forms: the triples
    listed (12 bytes per distinct triple) or, once more than DENSE_FROM are distinct and every
    count fits, as one dense uint32 table (64 MiB, whatever the partition's size)."""

    __slots__ = ("counts", "counted", "skipped")
    DENSE_FROM = bytedist.TRIPLE_ENTRIES // 3  # 12 bytes each listed, 4 each dense

    def __init__(self, counts: bytedist.Counts, counted: int, skipped: List[Skipped]) -> None:
        self.counts, self.counted, self.skipped = counts, counted, skipped

    def __getstate__(self) -> Tuple[Any, ...]:
        c = self.counts
        index, count = c.triples
        if len(index) > self.DENSE_FROM and count.max() <= np.iinfo(np.uint32).max:
            dense = np.zeros(bytedist.TRIPLE_ENTRIES, np.uint32)
            dense[index] = count
            triples: Tuple[np.ndarray, ...] = (dense,)
        else:
            triples = (index, count)
        return (c.size, c.bytes, c.pairs, triples, self.counted, self.skipped)

    def __setstate__(self, state: Tuple[Any, ...]) -> None:
        size, bytes_, pairs, triples, self.counted, self.skipped = state
        if len(triples) == 1:
            index = np.flatnonzero(triples[0]).astype(np.uint32)
            triples = (index, triples[0][index].astype(np.uint64))
        index, count = triples
        self.counts = bytedist.Counts(bytes_, pairs, index, count, size)


def count_partition(groups: Iterable[List[str]], threads: int = 2) -> Partial:
    """Counts the files of a partition (an iterable of groups of paths) into one Partial, each
    large file on `threads` threads (1 or 2, as bytedist.count_files)."""
    summed = bytedist.FileSum(threads)
    for group in groups:
        summed.add(group)
    return Partial(*summed.take())


def add_partials(partials: Iterable[Partial]) -> Partial:
    """One node of the tree: the sum of a few partial sums."""
    listed = list(partials)
    return Partial(bytedist.total(p.counts for p in listed), sum(p.counted for p in listed),
                   [s for p in listed for s in p.skipped])


def fan_in(partitions: int, split_every: int = DEFAULT_SPLIT_EVERY) -> int:
    """Partial sums one node of the tree adds: split_every, but fewer than there are partitions,
    so that the last node too adds only some of them (about the square root of the partitions
    while they are fewer than split_every squared)."""
    return max(2, min(split_every, math.isqrt(max(partitions - 1, 0)) + 1))


def reduction(groups: Sequence[List[str]], split_every: int = DEFAULT_SPLIT_EVERY,
              threads: int = 2) -> Any:
    """The Dask computation of the groups' sum: a task per group, each large file counted on
    `threads` threads, then a tree of fan_in()."""
    import functools

    import dask.bag

    bag = dask.bag.from_sequence(groups, npartitions=len(groups))
    return bag.reduction(functools.partial(count_partition, threads=threads),
                         add_partials, split_every=fan_in(len(groups), split_every))


def counting_threads(client: Any) -> int:
    """Threads to count a large file on, on the cluster of `client`: 1 where the workers'
    threads on every machine are at least its cores (a worker process per core, as the cluster
    is meant to be started), so that a second thread would only take turns with another worker;
    else 2."""
    cores = client.run(os.cpu_count)
    per_host: Dict[str, List[int]] = {}
    for address, threads in client.nthreads().items():
        host = address.rsplit(":", 1)[0]  # tls://HOST:PORT, tcp://...
        per_host.setdefault(host, [0, cores.get(address) or 1])[0] += threads
    busy = all(threads >= machine for threads, machine in per_host.values())
    return 1 if per_host and busy else 2


def local_counting_threads(workers: int) -> int:
    """counting_threads() for `workers` threads of this process."""
    return 1 if workers >= (os.cpu_count() or 1) else 2


def count_corpus(client: Any, files: Sequence[Tuple[str, int]],
                 partition_bytes: Optional[int] = None,
                 split_every: int = DEFAULT_SPLIT_EVERY,
                 progress: bool = False, workers: Optional[int] = None) -> Tuple[Partial, int]:
    """The Partial of `files` ((path, size) pairs) and the number of partitions they were
    counted in: counted on the cluster of `client`, or, with `client` None, by Dask's threaded
    scheduler on `workers` threads of this process (default: one per core), which listens on
    no port."""
    if client is None:
        threads = workers or os.cpu_count() or 1
    else:
        threads = sum(client.nthreads().values())
    groups = partition(files, threads, partition_bytes)
    if not groups:
        return Partial(bytedist.Counts.zero(), 0, []), 0
    if client is None:
        computation = reduction(groups, split_every, local_counting_threads(threads))
        return _compute_on_threads(computation, threads, progress), len(groups)
    future = client.compute(reduction(groups, split_every, counting_threads(client)))
    if progress:
        from distributed import progress as show_progress

        show_progress(future)
    return future.result(), len(groups)


def _compute_on_threads(computation: Any, threads: int, progress: bool) -> Partial:
    """The result of `computation`, its tasks run on `threads` threads of this process, one task
    at a time each (the partitions are about even, but a thread that finishes first takes the
    next rather than waiting for a share handed out at the start). On a stop or a failure the
    threads are not waited for: the task each is running is the last it runs."""
    import dask

    pool = concurrent.futures.ThreadPoolExecutor(threads, thread_name_prefix="bytedist-count")
    try:
        if progress:
            from dask.diagnostics import ProgressBar

            shown: Any = ProgressBar()
        else:
            shown = contextlib.nullcontext()
        with shown:
            (result,) = dask.compute(computation, scheduler="threads", pool=pool,
                                     num_workers=threads, chunksize=1)
        return result
    finally:
        pool.shutdown(wait=False, cancel_futures=True)


OUTPUTS = ("counts.npz", "summary.json", "diagram.bmp", "diagram.png")


# What an output holds: its bytes, or what writes them to an open file.
Content = Union[bytes, Callable[[Any], None]]


def _counts_writer(counts: bytedist.Counts) -> Callable[[Any], None]:
    """What writes counts.npz to an open file."""

    def write_counts(f: Any) -> None:
        # As numpy.savez writes it, but closed on an error too: a write that failed (a full
        # disk) otherwise leaves an open archive, which says so on standard error once it is
        # collected.
        import zipfile

        arrays = {"bytes": counts.bytes, "pairs": counts.pairs,
                  "triple_index": counts.triples.index, "triple_count": counts.triples.count}
        with zipfile.ZipFile(f, mode="w", compression=zipfile.ZIP_STORED,
                             allowZip64=True) as archive:
            for name, array in arrays.items():
                with archive.open(name + ".npy", "w", force_zip64=True) as member:
                    np.lib.format.write_array(member, np.asanyarray(array), allow_pickle=False)

    return write_counts


def results(partial: Partial, skipped: List[Skipped], width: int, height: int, scale: int,
            top: int) -> Tuple[Dict[str, Content], Dict[str, Any]]:
    """The contents of the OUTPUTS but counts.npz, by name, and the summary, all made before any
    is written. counts.npz is written straight from the counts (_counts_writer): a corpus's
    triples take hundreds of MB, which a copy in memory would first have to grow to."""
    counts = partial.counts
    contents: Dict[str, Content] = {}
    summary: Dict[str, Any] = {"files_counted": partial.counted}
    # More entries than a table has lists them all.
    figures, bmp, png = bytedist._summary_and_diagrams(
        counts, min(top, bytedist.TRIPLE_ENTRIES) if partial.counted else None, width, height,
        scale)
    if figures is not None:
        summary.update(figures)
    summary["files_skipped"] = [{"path": p, "reason": r, "message": m}
                                for p, r, m in sorted(skipped)]
    contents["summary.json"] = (json.dumps(summary, indent=1) + "\n").encode()
    contents["diagram.bmp"] = bmp
    contents["diagram.png"] = png
    return contents, summary


class WriteError(Exception):
    """An output could not be written or put in place; every output was left as it was but for
    those named in `placed`, put in place before a rename failed."""

    def __init__(self, message: str, placed: Sequence[str] = ()) -> None:
        super().__init__(message)
        self.placed = list(placed)

    def outcome(self) -> str:
        """What became of the results, as the command says it."""
        if not self.placed:
            return "the results are as they were"
        return f"{', '.join(self.placed)} new, the other results as they were"


def _umask() -> int:
    """The process's file mode creation mask, read without changing it (which would change it
    for every thread for a moment)."""
    with contextlib.suppress(OSError, ValueError):
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8) & 0o777
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _take_attributes(fd: int, target: str) -> None:
    """Gives the open file `fd` the mode of the existing file `target`, and its owner where this
    process may; or, where there is none, the mode a new file gets under the umask."""
    try:
        existing = os.stat(target)
    except FileNotFoundError:
        os.fchmod(fd, 0o666 & ~_umask())
        return
    if (existing.st_uid, existing.st_gid) != (os.geteuid(), os.getegid()):
        with contextlib.suppress(OSError):  # where not, the new file is this user's
            os.fchown(fd, existing.st_uid, existing.st_gid)
    os.fchmod(fd, stat.S_IMODE(existing.st_mode))


def _write_temporary(out: str, name: str, data: Content) -> str:
    """Writes `data` (bytes, or what writes them to an open file) whole to a new temporary file
    in the folder `out`, with the mode `out`/`name` has or would get, and returns its path;
    raises WriteError where it cannot. On any failure the temporary file is removed."""
    target = os.path.join(out, name)
    try:
        fd, temporary = tempfile.mkstemp(dir=out, prefix=".tmp-")
    except OSError as e:
        raise WriteError(f"{target}: cannot write: {e.strerror}") from None
    try:
        with open(fd, "wb") as f:
            _take_attributes(fd, target)
            if isinstance(data, bytes):
                f.write(data)
            else:
                data(f)
            f.flush()
            _reached("writing " + name)
            os.fsync(fd)
        return temporary
    except BaseException as e:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        if isinstance(e, OSError):
            raise WriteError(f"{target}: cannot write: {e.strerror}") from None
        raise


class _Outputs:
    """The results of one run on their way into the folder `out`: each written whole to a
    temporary file by a thread of its own, then all renamed over their names, or (on an error,
    or a stop before the renames) all removed. The stopping signals land in the main thread
    only, the writing threads record each temporary file they made, and a stop waits while a
    thread is started or the files are removed (`signals`, StoppingSignals.deferred): so a stop
    never falls between a file's creation and its record, nor leaves a thread that close()
    does not wait for. A stop that comes as close() begins, before it defers stops, leaves it
    to close_all()."""

    # Those not closed yet.
    _open: List["_Outputs"] = []

    def __init__(self, out: str, signals: Optional["StoppingSignals"]) -> None:
        _Outputs._open.append(self)
        self._out = out
        self._signals = signals
        self._pool = concurrent.futures.ThreadPoolExecutor(len(OUTPUTS),
                                                           thread_name_prefix="bytedist-write")
        self._written: Dict[str, "concurrent.futures.Future[str]"] = {}
        self._temporaries: Dict[str, str] = {}  # by name, until put in place

    def _deferred(self) -> ContextManager[None]:
        return self._signals.deferred() if self._signals else contextlib.nullcontext()

    def write(self, name: str, data: Content) -> None:
        """Starts writing `data` (bytes, or what writes them to an open file) for `name`."""
        with self._deferred():
            self._written[name] = self._pool.submit(self._write, name, data)

    def _write(self, name: str, data: Content) -> str:
        temporary = _write_temporary(self._out, name, data)
        self._temporaries[name] = temporary
        return temporary

    def put_in_place(self) -> None:
        """Waits for every file (raising the WriteError of the first, in the order they were
        started, that failed), then renames them over their names one after another, from
        where on the stopping signals no longer stop the run: only a SIGKILL or a power cut
        between two renames can leave some new and some old."""
        for written in self._written.values():
            written.result()
        if self._signals is not None:
            self._signals.hold()
        placed: List[str] = []
        for name in self._written:
            target = os.path.join(self._out, name)
            try:
                os.replace(self._temporaries[name], target)
            except OSError as e:
                raise WriteError(f"{target}: cannot put in place: {e.strerror}", placed) from None
            del self._temporaries[name]
            placed.append(name)
            _reached("renamed " + name)

    def close(self) -> None:
        """Waits for the files being written and removes those not put in place."""
        _reached("closing")
        with self._deferred():
            self._pool.shutdown(wait=True)
            _reached("removing")
            for temporary in self._temporaries.values():
                with contextlib.suppress(OSError):
                    os.unlink(temporary)
            if self in _Outputs._open:
                _Outputs._open.remove(self)

    @classmethod
    def close_all(cls) -> None:
        """Closes those a stop left open: called once the run is stopping, when no other stop
        interrupts it."""
        for outputs in list(cls._open):
            outputs.close()


def write_results(out: str, partial: Partial, skipped: List[Skipped], width: int, height: int,
                  scale: int, top: int,
                  signals: Optional["StoppingSignals"] = None) -> Dict[str, Any]:
    """counts.npz, summary.json, diagram.bmp and diagram.png in the existing folder `out`, all
    new or (raising WriteError, or stopped) all as they were. counts.npz (hundreds of MB for a
    corpus, most of its time spent waiting for the disk) is being written while the summary and
    the diagrams are made."""
    outputs = _Outputs(out, signals)
    try:
        outputs.write("counts.npz", _counts_writer(partial.counts))
        contents, summary = results(partial, skipped, width, height, scale, top)
        for name, data in contents.items():
            outputs.write(name, data)
        outputs.put_in_place()
    finally:
        outputs.close()
    return summary


class Stopped(Exception):
    """A stopping signal came: the run ends, leaving the outputs as they were."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


class StoppingSignals:
    """While entered, SIGINT, SIGTERM and SIGHUP raise Stopped in the main thread, so that the
    run cleans up and says one line; the first of them only, so that the clean-up is not cut
    short. Within deferred(), one waits until it ends. From hold() on, they are let pass: the
    outputs are being put in place, and the run then ends as finished. One that was ignored
    when the run started is left ignored."""

    def __init__(self) -> None:
        self._previous: Dict[int, Any] = {}
        self._held = False
        self._stopping = False
        self._deferring = False
        self._pending: Optional[int] = None

    def __enter__(self) -> "StoppingSignals":
        self._log_level = logging.getLogger("distributed").level
        self._previous = bytedist._take_over_stops(self._handle)
        return self

    def __exit__(self, *exception: object) -> None:
        for number, handler in self._previous.items():
            # The command's handler while it started says that nothing was written: no
            # longer so. Its status is decided: a stop from here to its exit (the interpreter
            # being finalized) changes nothing.
            signal.signal(number, signal.SIG_IGN if handler is bytedist._stop_starting
                          else handler)
        logging.getLogger("distributed").setLevel(self._log_level)

    def _handle(self, signum: int, frame: object) -> None:
        if self._held or self._stopping:
            return
        if self._deferring:
            self._pending = signum
            return
        self._stop(signum)

    def _stop(self, signum: int) -> None:
        self._stopping = True
        # Workers busy counting are killed on the way out, as they should be: Dask's
        # warnings about it would only bury the one line that says what happened.
        logging.getLogger("distributed").setLevel(logging.CRITICAL)
        raise Stopped(signum)

    @contextlib.contextmanager
    def deferred(self) -> Iterator[None]:
        """Within, a stop waits: it is raised as the block ends (for a clean-up that a stop
        must not cut short)."""
        self._deferring = True
        try:
            yield
        finally:
            self._deferring = False
            pending, self._pending = self._pending, None
            if pending is not None and not (self._held or self._stopping):
                self._stop(pending)

    def hold(self) -> None:
        """From now on, until the run ends, a stop changes nothing."""
        self._held = True


# A seam for the tests of stops: BYTEDIST_TEST_STOPS="POINT=SIGNAL,..." makes the run send
# itself SIGNAL (a name, SIGTERM) as it reaches POINT, so that a test reaches a window of a few
# microseconds every time.
_TEST_STOPS = {point: getattr(signal, name) for point, _, name in
               (item.partition("=") for item in
                os.environ.get("BYTEDIST_TEST_STOPS", "").split(",") if item)}


def _reached(point: str) -> None:
    if point in _TEST_STOPS:
        os.kill(os.getpid(), _TEST_STOPS[point])


class UsageError(Exception):
    """A bad argument, found before anything is counted."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def _size(text):
    try:
        width, height = (int(side) for side in text.split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError("takes WIDTHxHEIGHT") from None
    if not (1 <= width <= bytedist.MAX_SIDE and 1 <= height <= bytedist.MAX_SIDE):
        raise argparse.ArgumentTypeError(f"each side from 1 to {bytedist.MAX_SIDE}")
    return width, height


def _whole(least, most=None, what=None):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            value = None
        if value is None or value < least or (most is not None and value > most):
            raise argparse.ArgumentTypeError(what or f"takes a whole number from {least} on")
        return value

    return parse


def _check_out(out, paths):
    """Why `out` cannot take the results of counting `paths`, or None."""
    if not os.path.exists(out):
        return f"--out {out}: no such folder"
    if not os.path.isdir(out):
        return f"--out {out}: not a folder"
    try:
        tempfile.TemporaryFile(dir=out).close()
    except OSError as e:
        return f"--out {out}: cannot write there: {e.strerror}"
    real_out = os.path.realpath(out)
    outputs = set()
    for name in OUTPUTS:
        try:
            info = os.stat(os.path.join(out, name))
        except OSError:
            continue
        # A rename over a folder fails, and one over a pipe or device would destroy it.
        if not stat.S_ISREG(info.st_mode):
            return f"--out {out}: {name} is there and not an ordinary file"
        outputs.add((info.st_dev, info.st_ino))
    for path in paths:
        real = os.path.realpath(path)
        if os.path.isdir(real) and os.path.commonpath([real, real_out]) == real:
            return f"--out {out} lies in the input folder {path}: a later run would count the " \
                   "results"
        with contextlib.suppress(OSError):
            info = os.stat(path)
            if (info.st_dev, info.st_ino) in outputs:
                return f"{path} is one of the results this run writes"
    return None


# What Client() takes as a scheduler's address: a host name, an IPv4 address or an IPv6 one in
# brackets, and a port.
_SCHEDULER_ADDRESS = re.compile(r"(tls|tcp)://(\[[0-9A-Fa-f:.]+\]|[^\s/:\[\]@]+)"
                                r":([1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}"
                                r"|655[0-2][0-9]|6553[0-5])")


def _check(args):
    """Raises UsageError for the first argument that cannot work."""
    cores = os.cpu_count() or 1
    if args.scheduler is not None and not _SCHEDULER_ADDRESS.fullmatch(args.scheduler):
        raise UsageError("--scheduler takes tls://HOST:PORT or tcp://HOST:PORT, not "
                         f"{args.scheduler!r}")
    if args.workers is not None:
        if args.scheduler:
            raise UsageError("--workers is for a run without --scheduler; the cluster of "
                             "--scheduler has its own workers")
        if not 1 <= args.workers <= 4 * cores:
            raise UsageError(f"--workers takes 1 to {4 * cores} (4 per core)")
    tls = [args.tls_ca_file, args.tls_cert, args.tls_key]
    if any(tls):
        if not all(tls):
            raise UsageError("--tls-ca-file, --tls-cert and --tls-key go together")
        if not (args.scheduler or "").startswith("tls://"):
            raise UsageError("--tls-ca-file, --tls-cert and --tls-key need --scheduler tls://...")
        for option, path in zip(("--tls-ca-file", "--tls-cert", "--tls-key"), tls):
            try:
                open(path, "rb").close()
            except OSError as e:
                raise UsageError(f"{option} {path}: {e.strerror}") from None
    elif (args.scheduler or "").startswith("tls://"):
        import dask.config

        if not (dask.config.get("distributed.comm.tls.ca-file", None)
                and dask.config.get("distributed.comm.tls.client.cert", None)):
            raise UsageError("a tls:// scheduler needs --tls-ca-file, --tls-cert and --tls-key "
                             "(or Dask's distributed.comm.tls configuration)")
    problem = _check_out(args.out, args.paths)
    if problem:
        raise UsageError(problem)


def _parser():
    parser = _Parser(
        prog="python3 -m bytedist.corpus",
        description="Counts every byte, pair and triple of adjacent bytes of a corpus, exactly, "
        "with Dask, on threads of this process or on a cluster, and writes counts.npz, "
        "summary.json, diagram.bmp and diagram.png into DIR: all four new, or (when the run "
        "fails or is stopped) all four as they were. They are put in place one after another "
        "at the end, so only a SIGKILL or a power cut between two renames can leave some new "
        "and some old; a stop from the first rename on no longer stops the run.")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="files and folders (walked)")
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="an existing folder, not inside any PATH, where the results go")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="an existing cluster's scheduler, tls://HOST:PORT (or tcp://); its "
                        "workers must have bytedist and see the files under the same paths "
                        "(default: counted on threads of this process, which listens on no "
                        "port)")
    parser.add_argument("--tls-ca-file", metavar="FILE",
                        help="with a tls:// scheduler: the certificate of the authority that "
                        "signed the cluster's certificates (PEM)")
    parser.add_argument("--tls-cert", metavar="FILE",
                        help="with a tls:// scheduler: this client's certificate (PEM)")
    parser.add_argument("--tls-key", metavar="FILE",
                        help="with a tls:// scheduler: this client's private key (PEM); without "
                        "the three options, Dask's configuration (distributed.comm.tls) is used")
    parser.add_argument("--workers", type=int,
                        help=f"threads that count, without --scheduler, 1 to 4 per core "
                        f"(default: the cores, {os.cpu_count()})")
    parser.add_argument("--size", type=_size, metavar="WxH",
                        default=(bytedist.DEFAULT_WIDTH, bytedist.DEFAULT_HEIGHT),
                        help=f"the diagram in pixels (default "
                        f"{bytedist.DEFAULT_WIDTH}x{bytedist.DEFAULT_HEIGHT})")
    parser.add_argument("--scale", type=_whole(1, 100, "from 1 to 100"), default=100,
                        help="percentage at the top of the scale, 1 to 100 (default 100)")
    parser.add_argument("--top", type=_whole(1), default=10,
                        help="entries listed per table in summary.json (default 10)")
    parser.add_argument("--partition-bytes", type=_whole(1), metavar="N",
                        help="bytes of files per task (default: from the corpus and the cluster)")
    parser.add_argument("--split-every", type=_whole(2), default=DEFAULT_SPLIT_EVERY,
                        metavar="K",
                        help="partial sums added per node of the tree (default %(default)s)")
    return parser


def _connect(args, stack):
    """A client of the cluster of --scheduler, closed by `stack`."""
    from distributed import Client

    security = None
    if args.tls_cert:
        from distributed.security import Security

        security = Security(tls_ca_file=args.tls_ca_file, tls_client_cert=args.tls_cert,
                            tls_client_key=args.tls_key, require_encryption=True)
    try:
        client = Client(args.scheduler, timeout=CONNECT_SECONDS, security=security)
    except Exception as e:  # a refused, unanswered, unknown or mistrusted address alike
        reason = str(e).splitlines()[0] if str(e) else type(e).__name__
        raise ConnectError(f"cannot reach the scheduler {args.scheduler}: {reason}") from None
    return stack.enter_context(client)


class ConnectError(Exception):
    """The scheduler given did not answer as one."""


# How long the scheduler may take to answer: long enough for a busy one, short enough that a
# wrong address is said soon.
CONNECT_SECONDS = 5


def _run(args, signals):
    started = time.monotonic()
    with contextlib.ExitStack() as stack:
        client = _connect(args, stack) if args.scheduler else None
        files, skipped = list_files(args.paths)
        _reached("counting")
        partial, partitions = count_corpus(client, files, args.partition_bytes,
                                           args.split_every, progress=sys.stdout.isatty(),
                                           workers=args.workers)
    skipped += partial.skipped
    width, height = args.size
    write_results(args.out, partial, skipped, width, height, args.scale, args.top, signals)
    seconds = time.monotonic() - started
    print(f"bytedist.corpus: {partial.counted} files, {partial.counts.size} bytes counted in "
          f"{partitions} partitions, {len(skipped)} skipped, {seconds:.1f} s", file=sys.stderr)
    _reached("said")


def main(argv: Optional[List[str]] = None) -> int:
    """The command: 0 when every result was written; 2 for a bad argument, 1 for a failure and
    128 + the signal's number when stopped, each with one line on standard error and the
    results as they were."""
    try:
        with StoppingSignals() as signals:
            args = _parser().parse_args(argv)
            _check(args)
            if args.scheduler:
                # The workers of a cluster run in folders of their own.
                args.paths = [os.path.abspath(path) for path in args.paths]
            _run(args, signals)
        return 0
    except UsageError as e:
        print(f"bytedist.corpus: {e} (see --help)", file=sys.stderr)
        return 2
    except ConnectError as e:
        print(f"bytedist.corpus: {e}; the results are as they were", file=sys.stderr)
        return 1
    except WriteError as e:
        print(f"bytedist.corpus: {e}; {e.outcome()}", file=sys.stderr)
        return 1
    except Stopped as e:
        _Outputs.close_all()
        print(bytedist._stopped_line(e.signum), file=sys.stderr)
        return 128 + e.signum


def _exit(status: int) -> None:
    """Ends the command with status. After a stop, without the interpreter's finalization: a
    counting thread may still be inside a count, and one that came back from it while the
    interpreter was being finalized would abort the process (a stop then ended with SIGABRT
    rather than its own status). The outputs were put back before main returned."""
    if status > 128:
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(status)
    _reached("exiting")
    sys.exit(status)


if __name__ == "__main__":
    # Run as bytedist.corpus, not as this copy of it in __main__: the tasks then name functions
    # of a module that a cluster's workers import, rather than carry copies of them and their
    # globals.
    import bytedist.corpus

    # Closing the client of a cluster can leave behind a future of its event loop that failed
    # when nothing waited for it any more (a wait that timed out on a busy machine); asyncio
    # reports such a future when it is collected, at exit, after the run's last line. It tells
    # nothing about the run, whose own failures end it with their message.
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    bytedist.corpus._exit(bytedist.corpus.main())
