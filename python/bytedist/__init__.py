"""How the bytes of files are distributed: exact counts of every byte value, every pair and every
triple of adjacent bytes, their figures and their diagram.

    >>> import bytedist, os, tempfile
    >>> folder = tempfile.mkdtemp()
    >>> path = os.path.join(folder, "abc")
    >>> with open(path, "wb") as f:
    ...     f.write(b"abcabcab")
    8
    >>> c = bytedist.count(path)
    >>> c.size, int(c.bytes[ord("a")]), int(c.pairs[ord("a") * 256 + ord("b")])
    (8, 3, 3)
    >>> [hex(i) for i in c.triples.index], c.triples.count.tolist()
    (['0x616263', '0x626361', '0x636162'], [2, 2, 2])
    >>> round(bytedist.summary(c)["triple"]["entropy_bits"], 6)  # three triples, equally often
    1.584963
    >>> (c + c).size
    16
    >>> bytedist.diagram(c, format="png")[:4]
    b'\x89PNG'
    >>> total, counted, skipped = bytedist.count_files([path, os.path.join(folder, "none")])
    >>> counted, skipped[0][1:]
    (1, ('missing', 'No such file or directory'))
    >>> import shutil; shutil.rmtree(folder)

Counts add up exactly (``a + b``), so a corpus is counted file by file and summed; see
``python3 -m bytedist.corpus --help`` for doing that on a Dask cluster. The work runs in C++
with the GIL released, so threads count files in parallel.
"""

# The package's names are those of __all__: what it uses itself goes by private names, and the
# names of typing are read by type checkers alone (annotations are not evaluated).
from __future__ import annotations

import os as _os
import sys as _sys

del annotations  # bound by the import above, which has done its work once compiled

# The corpus command (bytedist/corpus.py) starts itself once more with glibc's malloc allowed huge
# pages. `python3 -m bytedist.corpus` imports this package before that module runs: the restart
# is made here when that is what runs (sys.argv[0] is "-m" while the module is being found),
# rather than after numpy and the extension were loaded for nothing (a fifth of a second).
HUGE_PAGES_TUNABLE = "glibc.malloc.hugetlb=1"


def _restart_with_huge_pages() -> None:
    """Runs the corpus command again, from the start, with HUGE_PAGES_TUNABLE added to
    GLIBC_TUNABLES, unless it is there already; returns where the restart fails."""
    tunables = _os.environ.get("GLIBC_TUNABLES")
    if HUGE_PAGES_TUNABLE in (tunables or ""):
        return
    _os.environ["GLIBC_TUNABLES"] = (f"{tunables}:{HUGE_PAGES_TUNABLE}" if tunables
                                     else HUGE_PAGES_TUNABLE)
    import signal

    # A handler does not survive the exec: a stop while the new start loads would kill it
    # without a word (SIGTERM) or with a traceback (SIGINT). Blocked, a stop stays pending
    # across the exec until _take_over_stops lets it in, to that handler.
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, _stops())
    try:
        _os.execv(_sys.executable, [_sys.executable, "-m", "bytedist.corpus", *_sys.argv[1:]])
    except OSError:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)  # counted without it


def _stops() -> "Tuple[int, ...]":
    """The signals that stop the corpus command."""
    import signal

    return (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _stopped_line(signum: int) -> str:
    """What the corpus command says when a signal stops it."""
    import signal

    name = signal.Signals(signum).name
    return f"bytedist.corpus: stopped by {name}; the results are as they were"


def _stop_starting(signum: int, frame: object) -> None:
    """A stopping signal while the corpus command starts (its modules being loaded, nothing
    listed, counted or written yet): its one line and status, rather than a traceback from
    somewhere in an import."""
    _os.write(2, (_stopped_line(signum) + "\n").encode())
    _os._exit(128 + signum)


def _take_over_stops(handler: "Callable[[int, Any], None]") -> "Dict[int, Any]":
    """Sets `handler` for SIGINT, SIGTERM and SIGHUP, but for one that was ignored when the
    command started (a run under nohup, or started in the background of a script), which stays
    ignored; returns the handlers it replaced, by signal. A stop that came while they were
    blocked (see _restart_with_huge_pages) then reaches `handler`."""
    import signal

    previous = {number: signal.signal(number, handler) for number in _stops()
                if signal.getsignal(number) is not signal.SIG_IGN}
    signal.pthread_sigmask(signal.SIG_UNBLOCK, _stops())
    return previous


if _sys.argv[:1] == ["-m"] and _sys.orig_argv[-len(_sys.argv):][:1] == ["bytedist.corpus"]:
    _take_over_stops(_stop_starting)
    _restart_with_huge_pages()

import json as _json  # noqa: E402
import operator as _operator  # noqa: E402
import typing as _typing  # noqa: E402

import numpy as _np  # noqa: E402

if _typing.TYPE_CHECKING:
    from typing import (Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple,
                        Union)

    from numpy.typing import ArrayLike

    # A table as a Counts keeps it: its non-zero entries listed, (index uint32, count in the
    # narrowest unsigned type that holds the largest), or every entry's count, dense (uint64);
    # also the form in which tables cross into the extension (with None for the index of a
    # dense one).
    _Listed = Tuple[_np.ndarray, _np.ndarray]
    _Held = Union[_Listed, _np.ndarray]

from . import _bytedist  # noqa: E402
from ._bytedist import TooShortError  # noqa: E402

__all__ = [
    "BYTE_ENTRIES",
    "Counts",
    "DEFAULT_HEIGHT",
    "DEFAULT_WIDTH",
    "FileClaims",
    "FileSum",
    "HUGE_PAGES_TUNABLE",
    "MAX_PAIR_MAP_CELL",
    "MAX_PATTERN_BYTES",
    "MAX_SIDE",
    "PAIR_ENTRIES",
    "PathLike",
    "Profile",
    "REASON_CANNOT_OPEN",
    "REASON_CANNOT_READ",
    "REASON_MISSING",
    "REASON_NOT_ORDINARY",
    "REASON_TOO_SHORT",
    "Skipped",
    "TRIPLE_ENTRIES",
    "Tables",
    "TooShortError",
    "Triples",
    "compare",
    "count",
    "count_files",
    "entropy_profile",
    "diagram",
    "pair_diff_map",
    "pair_map",
    "find",
    "summary",
    "tables",
    "total",
]

BYTE_ENTRIES = 256
PAIR_ENTRIES = 65536
TRIPLE_ENTRIES = 16777216
MAX_SIDE = _bytedist.MAX_SIDE  # the largest width or height of a diagram, as the command's --size
DEFAULT_WIDTH = _bytedist.DEFAULT_WIDTH  # the diagram's size when none is given, as the command's
DEFAULT_HEIGHT = _bytedist.DEFAULT_HEIGHT
# The reasons count_files gives for a file it left out.
REASON_MISSING = _bytedist.REASON_MISSING
REASON_NOT_ORDINARY = _bytedist.REASON_NOT_ORDINARY
REASON_TOO_SHORT = _bytedist.REASON_TOO_SHORT
REASON_CANNOT_OPEN = _bytedist.REASON_CANNOT_OPEN
REASON_CANNOT_READ = _bytedist.REASON_CANNOT_READ

# A path as open() takes it.
PathLike = _typing.Union[str, bytes, "_os.PathLike[str]", "_os.PathLike[bytes]"]
# A file count_files left out: its path, reason (REASON_...) and the command's message.
Skipped = _typing.Tuple[str, str, str]


class Triples(_typing.NamedTuple):
    """The non-zero triple counts: `index` (uint32, ascending; the three bytes read as a
    big-endian number, earliest byte most significant) and `count` (uint64)."""

    # The names hide tuple's methods index() and count(): numpy users look for arrays here.
    index: _np.ndarray  # type: ignore[assignment]
    count: _np.ndarray  # type: ignore[assignment]


class Counts:
    """Exact counts: `bytes` (uint64[256]), `pairs` (uint64[65536], index = first byte * 256 +
    second), `triples` (listed, see Triples) and `size`, the bytes they were counted from.

    A file of N bytes has N byte, N - 1 pair and N - 2 triple positions. Counts of several files
    add up with `+`; their shares are count / positions of the sum. A sum in which a count, a
    table's positions or the size would exceed 2^64 - 1 raises OverflowError, and so do figures
    and diagrams of counts whose table holds more positions than that.

    Counts keep each table in little memory (the entries that occur, with counts of the width
    the largest needs) until `bytes`, `pairs` or `triples` is read: that makes its public array
    once, which the counts then hold instead, so that a change made to it counts (as with
    `c.pairs[i] = n`)."""

    __slots__ = ("size", "_bytes", "_pairs", "_triples")
    size: int
    _bytes: _Held
    _pairs: _Held
    _triples: _Listed  # or Triples, once read

    def __init__(self, bytes: ArrayLike, pairs: ArrayLike, triple_index: ArrayLike,
                 triple_count: ArrayLike, size: int) -> None:
        self.bytes = bytes  # type: ignore[assignment]
        self.pairs = pairs  # type: ignore[assignment]
        self.triples = (triple_index, triple_count)  # type: ignore[assignment]
        self.size = _whole(size, "size", 0, (1 << 64) - 1)

    @property
    def bytes(self) -> _np.ndarray:
        if isinstance(self._bytes, tuple):
            self._bytes = _dense(self._bytes, BYTE_ENTRIES)
        return self._bytes

    @bytes.setter
    def bytes(self, values: ArrayLike) -> None:
        self._bytes = _array(values, _np.uint64, BYTE_ENTRIES, "bytes")

    @property
    def pairs(self) -> _np.ndarray:
        if isinstance(self._pairs, tuple):
            self._pairs = _dense(self._pairs, PAIR_ENTRIES)
        return self._pairs

    @pairs.setter
    def pairs(self, values: ArrayLike) -> None:
        self._pairs = _array(values, _np.uint64, PAIR_ENTRIES, "pairs")

    @property
    def triples(self) -> "Triples":
        if not isinstance(self._triples, Triples):
            index, count = self._triples
            self._triples = Triples(index, count.astype(_np.uint64))
        return self._triples

    @triples.setter
    def triples(self, triples: Tuple[ArrayLike, ArrayLike]) -> None:
        triple_index, triple_count = triples
        index = _array(triple_index, _np.uint32, None, "triple_index")
        count = _array(triple_count, _np.uint64, len(index), "triple_count")
        if len(index) and (_np.any(index[1:] <= index[:-1]) or index[-1] >= TRIPLE_ENTRIES):
            raise ValueError("triple_index must be ascending and below 16777216")
        self._triples = Triples(index, count)

    @classmethod
    def zero(cls) -> "Counts":
        """No counts at all: the start of a sum."""
        return cls._from_tuple((0, _NONE, _NONE, _NONE))

    @classmethod
    def _from_tuple(cls, t):
        counts = cls.__new__(cls)
        counts.size, counts._bytes, counts._pairs, counts._triples = t
        return counts

    def _tuple(self):
        """The counts as they cross into the extension, each table as it is held now."""
        def held(table):
            return (None, table) if isinstance(table, _np.ndarray) else tuple(table)

        return (self.size, held(self._bytes), held(self._pairs), tuple(self._triples))

    def __add__(self, other: object) -> "Counts":
        if not isinstance(other, Counts):
            return NotImplemented
        return Counts._from_tuple(_bytedist.add(self._tuple(), other._tuple()))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Counts):
            return NotImplemented
        return (self.size == other.size
                and _np.array_equal(_dense(self._bytes, BYTE_ENTRIES),
                                    _dense(other._bytes, BYTE_ENTRIES))
                and _np.array_equal(_dense(self._pairs, PAIR_ENTRIES),
                                    _dense(other._pairs, PAIR_ENTRIES))
                and all(_np.array_equal(mine, theirs)
                        for mine, theirs in zip(self._triples, other._triples)))

    __hash__ = None  # type: ignore[assignment]  # mutable arrays: no hash

    def dense_triples(self) -> _np.ndarray:
        """The triple counts as one uint64[16777216] array (128 MiB)."""
        index, count = self._triples
        return _dense((index, count), TRIPLE_ENTRIES)

    def __repr__(self) -> str:
        def distinct(table):
            return _np.count_nonzero(table if isinstance(table, _np.ndarray) else table[1])

        return (f"Counts(size={self.size}, distinct bytes={distinct(self._bytes)}, "
                f"pairs={distinct(self._pairs)}, triples={len(self._triples[0])})")


# An empty table, listed.
_NONE = (_np.zeros(0, _np.uint32), _np.zeros(0, _np.uint8))


def _dense(table: _Held, entries: int) -> _np.ndarray:
    """Every entry's count (uint64) of a table held listed or dense: the dense array itself, or
    a new one."""
    if isinstance(table, _np.ndarray):
        return table
    index, count = table
    dense = _np.zeros(entries, _np.uint64)
    dense[index] = count
    return dense


class Tables(_typing.NamedTuple):
    """The percentage tables of one file as the diagram draws them by default: float32 arrays
    `bytes` [256], `pairs` [65536] and `triples` [16777216] holding the float sum of one share
    per occurrence (the command's `accumulated`), and the file's exact `counts`."""

    bytes: _np.ndarray
    pairs: _np.ndarray
    triples: _np.ndarray
    counts: Counts


def _array(values, dtype, length, name):
    array = _np.ascontiguousarray(values)
    if array.dtype != dtype:
        if not _np.can_cast(array.dtype, dtype, casting="safe"):
            raise TypeError(f"{name} must be {_np.dtype(dtype).name}, not {array.dtype.name}")
        array = array.astype(dtype)
    if array.ndim != 1 or (length is not None and len(array) != length):
        raise ValueError(f"{name} must be one-dimensional with {length} entries, not "
                         f"shape {array.shape}")
    return array


def _whole(value, name, low, high=None):
    """value as an int from low to high (no bound above without high), else TypeError or
    ValueError naming the argument. Any integer type will do (numpy's too), but no bool and
    nothing with a fraction."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be a whole number, not bool")
    try:
        number = _operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}") from None
    if number < low or (high is not None and number > high):
        bounds = f"from {low} to {high}" if high is not None else f"{low} or more"
        raise ValueError(f"{name} must be {bounds}, not {number}")
    return number


def _choice(value, name, choices):
    """value, one of the strings choices, else TypeError or ValueError naming the argument."""
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    if value not in choices:
        listed = " or ".join(f'"{c}"' for c in choices)
        raise ValueError(f'{name} must be {listed}, not "{value}"')
    return value


def _top(top):
    # No table has more entries than the triples: a larger top lists them all, as it does in the
    # command.
    return min(_whole(top, "top", 1), TRIPLE_ENTRIES)


def _path(path, name="path"):
    """The bytes of a path (str, bytes or os.PathLike) as the system takes them."""
    try:
        encoded = _os.fsencode(path)
    except TypeError:
        raise TypeError(f"{name} must be str, bytes or os.PathLike, not "
                        f"{type(path).__name__}") from None
    # The system would read the name up to the NUL: another file than the one named.
    if b"\0" in encoded:
        raise ValueError("embedded null byte")
    return encoded


def count(path: PathLike) -> Counts:
    """The exact counts of the file at `path` (str, bytes or os.PathLike).

    Raises FileNotFoundError (nothing there), PermissionError, IsADirectoryError or OSError (not
    an ordinary file, cannot be read), TooShortError for a file of 0, 1 or 2 bytes or one that
    reports size 0 whatever it holds (/proc, /sys), with the command's message; ValueError for a
    path with a NUL byte, TypeError for what is not a path."""
    return Counts._from_tuple(_bytedist.count(_path(path)))


class Profile(_typing.NamedTuple):
    """The entropy along a file, one entry per block: its first byte's offset, its length and
    the Shannon entropy in bits (0 to 8) of its byte values; the rows of the command's
    --profile CSV."""
    offset: _np.ndarray  # uint64
    length: _np.ndarray  # uint32
    entropy: _np.ndarray  # float64


def entropy_profile(path: PathLike, block: int = 1024, step: Optional[int] = None) -> "Profile":
    """The entropy profile of the file at `path`: blocks of `block` bytes starting at 0, step,
    2 step, ... (`step` defaults to the block length; a larger one samples the file), up to the
    first block that reaches the end of the file (shorter when the file ends inside it). `block`
    and `step` are whole numbers from 1 to 2**32 - 1. Returns a Profile of numpy arrays offset
    (uint64), length (uint32), entropy (float64), 20 bytes a row. Raises as count() does, and
    MemoryError, before reading, where the rows the file's size makes would take more than the
    memory there is: the machine's physical memory, or the process's address-space limit
    (RLIMIT_AS, `ulimit -v`) where that is lower."""
    block = _whole(block, "block", 1, 2**32 - 1)
    step = block if step is None else _whole(step, "step", 1, 2**32 - 1)
    return Profile(*_bytedist.entropy_profile(_path(path), block, step))


MAX_PATTERN_BYTES = 256  # the longest pattern find() takes, as the command's --find


def find(path: PathLike, pattern: bytes, max_count: Optional[int] = 10_000_000) -> _np.ndarray:
    """The offsets where `pattern` (bytes, bytearray or memoryview of 1 to 256 bytes) starts in
    the file at `path`, overlapping matches included, in increasing order, as a numpy uint64
    array: for one to three bytes as many as that entry's count in count(). The search stops
    after `max_count` offsets (a whole number, 1 or more); None finds all of them, which for a
    frequent byte can be one offset, 8 bytes of memory, for every byte of the file (a 1 GiB file
    of zeros and b"\\0" take 8 GiB). Files of any length are searched, also those under three
    bytes. Raises as count() does, but for TooShortError.

    >>> import tempfile
    >>> with tempfile.NamedTemporaryFile() as f:
    ...     _ = f.write(b"aaaa")
    ...     f.flush()
    ...     find(f.name, b"aa").tolist()
    [0, 1, 2]
    """
    if not isinstance(pattern, (bytes, bytearray, memoryview)):
        raise TypeError(f"pattern must be bytes, not {type(pattern).__name__}")
    pattern = bytes(pattern)
    if not 1 <= len(pattern) <= MAX_PATTERN_BYTES:
        raise ValueError(f"pattern must hold 1 to {MAX_PATTERN_BYTES} bytes, not {len(pattern)}")
    limit = 2**64 - 1 if max_count is None else _whole(max_count, "max_count", 1, 2**64 - 1)
    return _bytedist.find(_path(path), pattern, limit)


def tables(path: PathLike) -> Tables:
    """The percentage tables of the file at `path` as the diagram draws them by default (see
    Tables), bit for bit the command's `accumulated` values. Raises as count() does."""
    counts, bytes_, pairs, triples = _bytedist.tables(_path(path))
    return Tables(bytes_, pairs, triples, Counts._from_tuple(counts))


class FileClaims(_bytedist.FileClaims):
    """Hands out the files of a list, one at a time, to a count_files or FileSum.add running in
    another thread, until closed (see count_files). `size` is the list's length, a whole number
    from 0 to 2**64 - 1."""

    def __init__(self) -> None:
        super().__init__()

    def close(self, size: int) -> int:
        """Hands out nothing more; returns how many of the list's `size` files were handed
        out."""
        return super().close(_whole(size, "size", 0, 2**64 - 1))

    def taken(self, size: int) -> int:
        """How many of the list's `size` files were handed out so far."""
        return super().taken(_whole(size, "size", 0, 2**64 - 1))


def count_files(paths: Iterable[PathLike], threads: int = 2,
                claims: Optional[FileClaims] = None) -> Tuple[Counts, int, List[Skipped]]:
    """Counts summed over the files at `paths`, with the files that cannot be counted left out:
    returns (counts, number counted, skipped), skipped a list of (path, reason, message) with
    reason one of "missing", "not an ordinary file", "too short", "cannot open", "cannot read"
    (REASON_MISSING, ... REASON_CANNOT_READ) and message the command's text.

    `paths` is a list or other iterable of paths, each str, bytes or os.PathLike; one path alone
    is a TypeError (a str is not read as a list of one-letter names), a path with a NUL byte a
    ValueError, raised before any file is counted.

    `threads` (1 or 2) count each large file: 2 lets one read while the other counts, which
    pays where a core is free for the second; 1 where every core already runs a process of its
    own that counts files (a Dask worker per core), and a second thread would only take turns
    with them.

    `claims` (a FileClaims, new for each call) shares the list with another thread: the files
    are taken from it one at a time, from the first on, and counted each whole, until the other
    thread calls `claims.close(len(paths))`, which returns how many were taken; the files after
    those are the other thread's. The counts, number and skipped are then those of the files
    taken."""
    summed = FileSum(threads)
    summed.add(paths, claims)
    return summed.take()


def _threads(threads):
    try:
        return _whole(threads, "threads", 1, 2)
    except ValueError:
        raise ValueError(f"threads must be 1 or 2, not {_operator.index(threads)}") from None


def _paths(paths):
    if isinstance(paths, (str, bytes, _os.PathLike)):
        raise TypeError(f"paths must be a list of paths, not one {type(paths).__name__}")
    try:
        items = list(paths)
    except TypeError:
        raise TypeError(f"paths must be a list of paths, not {type(paths).__name__}") from None
    return [_path(p, f"paths[{i}]") for i, p in enumerate(items)]


class FileSum:
    """The counts of files summed over any number of add() calls, as count_files sums them, until
    take(): a sum to go on counting into later, or in another thread (calls from several
    threads at once take turns).
    `threads` as count_files's."""

    def __init__(self, threads: int = 2) -> None:
        self._sum = _bytedist.FileSum(_threads(threads))

    def add(self, paths: Iterable[PathLike], claims: Optional[FileClaims] = None) -> None:
        """Counts the files at `paths` (as count_files takes them, `claims` too) into the sum."""
        names = _paths(paths)
        if claims is not None and not isinstance(claims, FileClaims):
            raise TypeError(f"claims must be a FileClaims, not {type(claims).__name__}")
        self._sum.add(names, claims)

    def take(self) -> Tuple[Counts, int, List[Skipped]]:
        """(counts, number counted, skipped) of the files added since the last take(), as
        count_files returns them; the sum is empty again."""
        counts, counted, skipped = self._sum.take()
        return (Counts._from_tuple(counts), counted,
                [(_os.fsdecode(p), reason, message) for p, reason, message in skipped])


def total(counts: Iterable[Counts]) -> Counts:
    """The sum of any number of Counts, exact, in one pass over each (`a + b + c` makes a new
    sum at every step). Raises OverflowError as `+` does."""
    try:
        counts = list(counts)
    except TypeError:
        raise TypeError(f"counts must be a list of Counts, not {type(counts).__name__}") from None
    for item in counts:
        if not isinstance(item, Counts):
            raise TypeError(f"counts must hold Counts, not {type(item).__name__}")
    if not counts:
        return Counts.zero()
    return Counts._from_tuple(_bytedist.sum([c._tuple() for c in counts]))


def _counts_of(what, name):
    if isinstance(what, Tables):
        return what.counts
    if isinstance(what, Counts):
        return what
    raise TypeError(f"{name} must be Counts or Tables, not {type(what).__name__}")


def summary(what: Union[Counts, Tables], top: int = 10) -> Dict[str, Any]:
    """The command's summary figures of one distribution (Counts or Tables): size, mean byte
    value, chi-square and per table ("byte", "pair", "triple") positions, distinct entries,
    entropy in bits and the `top` entries that occur most, each with index, bytes, count and
    exact percent; with Tables also each entry's accumulated value. `top` is a whole number from
    1 on, as the command's --top."""
    top = _top(top)
    counts = _counts_of(what, "what")
    values = (what.bytes, what.pairs, what.triples) if isinstance(what, Tables) else None
    return _summary_of(_bytedist.report(counts._tuple(), top, values), values is not None)


def _summary_of(report: str, accumulated: bool) -> Dict[str, Any]:
    """summary()'s figures from the command's JSON report of one file."""
    figures = _json.loads(report)["files"][0]
    del figures["path"]
    if not accumulated:
        for name in ("byte", "pair", "triple"):
            for entry in figures[name]["top"]:
                del entry["accumulated"]
    return figures


def _summary_and_diagrams(counts: Counts, top: Optional[int], width: int, height: int,
                          scale: int) -> Tuple[Optional[Dict[str, Any]], bytes, bytes]:
    """summary(counts, top) (None where top is None) and the BMP and PNG bytes of
    diagram(counts, width, height, scale, shares="exact"), made at once: for counts of millions
    of distinct triples, as a corpus's, that costs a third of making them one by one."""
    report, bmp, png = _bytedist.summary_and_diagrams(
        counts._tuple(), 0 if top is None else _top(top), _whole(width, "width", 1, MAX_SIDE),
        _whole(height, "height", 1, MAX_SIDE), _whole(scale, "scale", 1, 100))
    return (None if top is None else _summary_of(report, False)), bmp, png


def compare(a: Union[Counts, Tables], b: Union[Counts, Tables], top: int = 10
            ) -> Dict[str, Any]:
    """How far two distributions (Counts or Tables) lie apart, as the command's comparison: per
    table the Jensen-Shannon divergence in bits and the total variation distance, and the `top`
    entries whose shares differ most (share_difference: b's share minus a's, as a fraction).
    `top` is a whole number from 1 on, as the command's --top."""
    top = _top(top)
    first, second = _counts_of(a, "a"), _counts_of(b, "b")
    report = _json.loads(_bytedist.compare(first._tuple(), second._tuple(), top))
    result = report["compare"][0]
    del result["a"], result["b"]
    return result


def diagram(what: Union[Counts, Tables, Sequence[Union[Counts, Tables]]],
            width: int = DEFAULT_WIDTH, height: int = DEFAULT_HEIGHT, scale: int = 100,
            shares: Optional[str] = None, format: str = "bmp") -> bytes:
    """The diagram's file bytes, BMP or PNG (`format`), the same bytes the command writes.

    `what` is Counts, Tables or a list of them, drawn one over the other as the command draws
    its files. `shares` says what is drawn: "accumulated" (the float sums of Tables, the command's
    default) or "exact" (each entry's exact share, the command's --shares exact); without it,
    Tables draw accumulated and Counts exact. Counts hold no accumulated values.

    `width` and `height` are whole numbers from 1 to 16384 (MAX_SIDE), by default 969x449
    (DEFAULT_WIDTH, DEFAULT_HEIGHT), and `scale`, the
    percentage at the top of the scale, one from 1 to 100, as the command's --size and --scale."""
    width = _whole(width, "width", 1, MAX_SIDE)
    height = _whole(height, "height", 1, MAX_SIDE)
    scale = _whole(scale, "scale", 1, 100)
    _choice(format, "format", ("bmp", "png"))
    if shares is not None:
        _choice(shares, "shares", ("accumulated", "exact"))
    layers = []
    items = what if isinstance(what, (list, tuple)) and not isinstance(what, Tables) else [what]
    for item in items:
        counts = _counts_of(item, "what")
        if isinstance(item, Tables) and shares != "exact":
            layers.append(("tables", (item.bytes, item.pairs, item.triples)))
        elif shares == "accumulated":
            raise ValueError("accumulated shares are drawn from Tables (bytedist.tables), "
                             "not from Counts")
        else:
            layers.append(("exact", counts._tuple()))
    return _bytedist.draw(layers, width, height, scale, format == "png")


# Pair maps

MAX_PAIR_MAP_CELL = _bytedist.MAX_PAIR_MAP_CELL  # a map of 256 * 64 = 16384 pixels a side


def _pairs_of(what, name):
    # Made for the call alone where the counts hold their pairs listed: a map of each of many
    # counts would otherwise leave them all dense.
    return _np.ascontiguousarray(_dense(_counts_of(what, name)._pairs, PAIR_ENTRIES),
                                 dtype=_np.uint64)


def pair_map(what: Union[Counts, Tables, Sequence[Union[Counts, Tables]]], cell: int = 1
             ) -> Union[_np.ndarray, List[_np.ndarray]]:
    """The pair map of Counts or Tables: a numpy uint8 array of 256 * cell x 256 * cell x 3 (RGB),
    the cell of pair (a, b) at row a, column b, `cell` pixels a side. A cell is black exactly
    where the pair never occurs; every other cell takes viridis entry round(255 ln c / ln m), c
    its count and m the largest count of every map of the call (all take the lightest entry when
    m is 1), so a darker cell never has more occurrences than a lighter one.

    A list (or tuple) of Counts or Tables gives a list of maps, on one scale. `cell` is a whole
    number from 1 to 64 (MAX_PAIR_MAP_CELL).

        >>> import numpy as np
        >>> c = Counts.zero()
        >>> c.pairs[ord("a") * 256 + ord("b")], c.pairs[ord("b") * 256 + ord("a")] = 2, 1  # abab
        >>> m = pair_map(c, cell=2)
        >>> m.shape, m.dtype.name, int(np.count_nonzero(m.any(axis=2)))
        ((512, 512, 3), 'uint8', 8)
    """
    cell = _whole(cell, "cell", 1, MAX_PAIR_MAP_CELL)
    if isinstance(what, (list, tuple)) and not isinstance(what, Tables):
        return _bytedist.pair_maps([_pairs_of(w, "what") for w in what], cell)
    return _bytedist.pair_maps([_pairs_of(what, "what")], cell)[0]


def pair_diff_map(a: Union[Counts, Tables], b: Union[Counts, Tables], cell: int = 1
                  ) -> _np.ndarray:
    """The map of d = b's share of each pair minus a's, an array as pair_map's: orange where a's
    share is larger, sky blue where b's is, from dark at the smallest |d| to the full hue at the
    largest, and black exactly where the shares are equal (compared as integer counts, a's count
    times b's positions against b's count times a's). `cell` as in pair_map. A side without
    pairs (such as Counts.zero()) has no shares to compare: ValueError naming it."""
    cell = _whole(cell, "cell", 1, MAX_PAIR_MAP_CELL)
    return _bytedist.pair_diff_map(_pairs_of(a, "a"), _pairs_of(b, "b"), cell)
