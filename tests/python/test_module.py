"""The module against the command: the same counts and accumulated values as its CSV, the same
figures as its JSON, the same picture bytes, the same messages for files it cannot count."""

import concurrent.futures
import csv
import doctest
import hashlib
import json
import os
import pathlib
import pickle
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

import bytedist

EXE = os.environ["BYTEDIST_EXE"]
NOBODY = 65534


def run_command(*args, exe=EXE, **options):
    return subprocess.run([exe, *args], capture_output=True, check=False, **options)


def folders_closed_to_others(path):
    """The folders on the way to path that a user who is neither owner nor in the group cannot
    enter."""
    closed = []
    folder = os.path.dirname(os.path.realpath(path))
    while True:
        if not os.stat(folder).st_mode & stat.S_IXOTH:
            closed.append(folder)
        if folder == "/":
            return closed
        folder = os.path.dirname(folder)


def copy_for_others(folder):
    """Copies of the command and of the package in folder, which everybody can read and run:
    the build may lie where another user cannot reach it (a clone in root's home). Returns the
    command's path and the folder to put on PYTHONPATH."""
    exe = os.path.join(folder, "bytedist")
    shutil.copyfile(EXE, exe)
    os.chmod(exe, 0o755)
    python = os.path.join(folder, "python")
    package = os.path.join(python, "bytedist")
    shutil.copytree(os.path.dirname(bytedist.__file__), package,
                    ignore=shutil.ignore_patterns("__pycache__"), copy_function=shutil.copyfile)
    for root, dirs, files in os.walk(python):
        os.chmod(root, 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o644)
    return exe, python


def read_csv(path):
    """{(file, table): (indices, counts, accumulated float32)} of the command's --tables CSV."""
    rows = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            entry = rows.setdefault((row["file"], row["table"]), ([], [], []))
            entry[0].append(int(row["index"]))
            entry[1].append(int(row["count"]))
            entry[2].append(np.float32(row["accumulated"]))
    return {key: (np.array(i, np.uint32), np.array(c, np.uint64), np.array(a, np.float32))
            for key, (i, c, a) in rows.items()}


class ModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        rng = np.random.default_rng(14)
        d = cls.dir.name
        cls.files = {
            # Every byte value, most pairs, few repeated triples.
            "random": os.path.join(d, "random.bin"),
            # Over 1 MiB, which the analysis counts another way; 16 symbols, so few triples.
            "large": os.path.join(d, "large.bin"),
            "three": os.path.join(d, "three.bin"),
        }
        data = {
            "random": rng.integers(0, 256, 100_000, dtype=np.uint8).tobytes(),
            "large": (rng.integers(0, 16, 2_200_000, dtype=np.uint8) * 17 + 3).tobytes(),
            "three": b"abc",
        }
        for name, path in cls.files.items():
            with open(path, "wb") as f:
                f.write(data[name])

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_counts_and_tables_equal_the_command_csv(self):
        csv_path = os.path.join(self.dir.name, "t.csv")
        paths = list(self.files.values())
        result = run_command("--tables", csv_path, *paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = read_csv(csv_path)
        for path in paths:
            with self.subTest(path=os.path.basename(path)):
                counts = bytedist.count(path)
                tables = bytedist.tables(path)
                self.assertEqual(counts, tables.counts)
                self.assertEqual(counts.size, os.path.getsize(path))
                for name, dense, values, entries in (
                        ("byte", counts.bytes, tables.bytes, 256),
                        ("pair", counts.pairs, tables.pairs, 65536),
                        ("triple", None, tables.triples, 16777216)):
                    index, count, accumulated = rows[(path, name)]
                    if dense is None:
                        np.testing.assert_array_equal(counts.triples.index, index)
                        np.testing.assert_array_equal(counts.triples.count, count)
                    else:
                        expected = np.zeros(entries, np.uint64)
                        expected[index] = count
                        np.testing.assert_array_equal(dense, expected)
                    # Bit for bit, and zero wherever the CSV lists nothing.
                    expected_values = np.zeros(entries, np.float32)
                    expected_values[index] = accumulated
                    self.assertEqual(values.dtype, np.float32)
                    np.testing.assert_array_equal(values.view(np.uint32),
                                                  expected_values.view(np.uint32))

    def test_summary_and_compare_equal_the_command_json(self):
        a, b = self.files["random"], self.files["large"]
        json_path = os.path.join(self.dir.name, "r.json")
        result = run_command("--compare", "--top", "5", "--json", json_path, a, b)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(json_path) as f:
            report = json.load(f)
        for path, expected in zip((a, b), report["files"]):
            del expected["path"]
            self.assertEqual(bytedist.summary(bytedist.tables(path), top=5), expected)
            # From counts alone there is no accumulated value; everything else is the same.
            for name in ("byte", "pair", "triple"):
                for entry in expected[name]["top"]:
                    del entry["accumulated"]
            self.assertEqual(bytedist.summary(bytedist.count(path), top=5), expected)
        comparison = report["compare"][0]
        del comparison["a"], comparison["b"]
        self.assertEqual(bytedist.compare(bytedist.count(a), bytedist.count(b), top=5),
                         comparison)

    def test_diagram_bytes_equal_the_command_output(self):
        random, large, three = self.files["random"], self.files["large"], self.files["three"]
        cases = [
            # (files, shares, picture name, what the module draws)
            ([random], "accumulated", "d.bmp", lambda: bytedist.tables(random)),
            ([random, large], "exact", "d.png",
             lambda: [bytedist.count(random), bytedist.count(large)]),
            ([large, three], "accumulated", "d.png",
             lambda: [bytedist.tables(large), bytedist.tables(three)]),
            ([large], "exact", "d.bmp", lambda: bytedist.tables(large)),
        ]
        for files, shares, name, what in cases:
            with self.subTest(files=[os.path.basename(f) for f in files], shares=shares,
                              name=name):
                out = os.path.join(self.dir.name, name)
                result = run_command("--size", "301x157", "--scale", "7", "--shares", shares,
                                     "--output", out, *files)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(out, "rb") as f:
                    expected = f.read()
                picture = bytedist.diagram(what(), 301, 157, 7, shares=shares,
                                           format=name[-3:])
                self.assertEqual(picture, expected)

    def test_accumulated_shares_are_not_drawn_from_counts(self):
        with self.assertRaises(ValueError):
            bytedist.diagram(bytedist.count(self.files["three"]), shares="accumulated")

    def test_errors_carry_the_command_messages(self):
        d = self.dir.name
        for size in (0, 1, 2):
            with open(os.path.join(d, f"short{size}"), "wb") as f:
                f.write(b"x" * size)
        fifo = os.path.join(d, "fifo")
        os.mkfifo(fifo)
        cases = [
            # (path, exception, text of the command's message after the file name)
            (os.path.join(d, "missing"), FileNotFoundError, "No such file or directory"),
            (os.path.join(d, "short0"), bytedist.TooShortError,
             "too short: 0 bytes, a triple needs 3"),
            (os.path.join(d, "short1"), bytedist.TooShortError,
             "too short: 1 byte, a triple needs 3"),
            (os.path.join(d, "short2"), bytedist.TooShortError,
             "too short: 2 bytes, a triple needs 3"),
            # Made as it is read, with content, but reporting size 0.
            ("/proc/version", bytedist.TooShortError,
             "reports size 0, as files in /proc and /sys do whatever they hold: a file that "
             "reports size 0 cannot be analysed"),
            (d, IsADirectoryError, "not an ordinary file"),
            (fifo, OSError, "not an ordinary file"),
        ]
        for path, error, message in cases:
            with self.subTest(path=os.path.basename(path)):
                result = run_command("--tables", "-", path)
                self.assertEqual(result.stderr.decode(), f"bytedist: {path}: {message}\n")
                with self.assertRaises(error) as caught:
                    bytedist.count(path)
                self.assertIn(message, str(caught.exception))
                self.assertIn(path, str(caught.exception))
                with self.assertRaises(error) as profiled:
                    bytedist.entropy_profile(path)
                self.assertEqual(str(profiled.exception), str(caught.exception))
                # The search takes files of any length, but not one whose length says nothing.
                if "reports size 0" in message:
                    with self.assertRaises(error) as searched:
                        bytedist.find(path, b"L")
                    self.assertEqual(str(searched.exception), str(caught.exception))
                if error is bytedist.TooShortError:
                    self.assertEqual(str(caught.exception), f"{path}: {message}")
                    self.assertEqual(caught.exception.filename, path)
        self.assertTrue(issubclass(bytedist.TooShortError, ValueError))

    def test_entropy_profile_equals_the_command_csv(self):
        csv_path = os.path.join(self.dir.name, "p.csv")
        cases = ((1024, None, []), (3000, 700, ["--block", "3000", "--step", "700"]))
        for block, step, options in cases:
            paths = [self.files["random"], self.files["large"], self.files["three"]]
            result = run_command("--profile", csv_path, *options, *paths)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(csv_path, newline="") as f:
                rows = list(csv.DictReader(f))
            for path in paths:
                with self.subTest(path=os.path.basename(path), block=block, step=step):
                    mine = [r for r in rows if r["file"] == path]
                    profile = bytedist.entropy_profile(pathlib.Path(path), block=block, step=step)
                    offset, length, entropy = profile
                    self.assertEqual(offset.dtype, np.uint64)
                    self.assertEqual(length.dtype, np.uint32)
                    self.assertEqual(entropy.dtype, np.float64)
                    self.assertEqual(offset.tolist(), [int(r["offset"]) for r in mine])
                    self.assertEqual(length.tolist(), [int(r["length"]) for r in mine])
                    self.assertEqual(entropy.tolist(), [float(r["entropy_bits"]) for r in mine])
        # A plain loop over the blocks of the file.
        data = np.fromfile(self.files["random"], dtype=np.uint8)
        profile = bytedist.entropy_profile(self.files["random"], block=5000, step=7000)
        starts = list(range(0, len(data), 7000))
        self.assertEqual(profile.offset.tolist(), starts)
        for start, bits in zip(starts, profile.entropy):
            counts = np.bincount(data[start:start + 5000], minlength=256)
            p = counts[counts > 0] / counts.sum()
            self.assertAlmostEqual(bits, float(-(p * np.log2(p)).sum()), delta=1e-12)

    def test_entropy_profile_checks_its_arguments(self):
        path = self.files["three"]
        for kwargs, error in (({"block": 0}, ValueError), ({"block": 2**32}, ValueError),
                              ({"step": 0}, ValueError), ({"step": -1}, ValueError),
                              ({"block": 1.5}, TypeError), ({"step": True}, TypeError),
                              ({"block": "8"}, TypeError)):
            with self.subTest(**kwargs), self.assertRaises(error):
                bytedist.entropy_profile(path, **kwargs)
        self.assertEqual(bytedist.entropy_profile(path, block=2**32 - 1, step=2**32 - 1)
                         .length.tolist(), [3])
        with self.assertRaises(TypeError):
            bytedist.entropy_profile(3)
        with self.assertRaises(ValueError):
            bytedist.entropy_profile("a\0b")

    def test_a_profile_that_cannot_fit_is_refused_at_once(self):
        # Sparse: 9 GiB in blocks of 1 byte are 9 * 2**30 rows of 20 bytes, 180 GiB.
        with tempfile.NamedTemporaryFile() as sparse:
            sparse.truncate(9 << 30)
            with self.assertRaises(MemoryError) as caught:
                bytedist.entropy_profile(sparse.name, block=1)
            self.assertIn(f"{sparse.name}: the profile of {9 << 30} bytes in blocks of 1 every 1 "
                          f"has {9 << 30} rows of 20 bytes, more than the ", str(caught.exception))
        # The rows are known exactly before any is made: a memory of exactly their bytes is
        # enough, one byte less is not.
        path = self.files["random"]  # 100,000 bytes
        for block, step in ((1024, 1024), (1000, 1000), (3000, 700), (100_000, 1), (7, 100),
                            (200_000, 200_000), (1, 1)):
            with self.subTest(block=block, step=step):
                rows = len(bytedist.entropy_profile(path, block, step).offset)
                needed = rows * bytedist._bytedist.PROFILE_ROW_BYTES
                profile = bytedist._bytedist.entropy_profile(os.fsencode(path), block, step, needed)
                self.assertEqual(len(profile[0]), rows)
                with self.assertRaises(MemoryError):
                    bytedist._bytedist.entropy_profile(os.fsencode(path), block, step, needed - 1)

    def test_find_equals_the_command_and_the_counts(self):
        data = np.fromfile(self.files["large"], dtype=np.uint8).tobytes()
        for length in (1, 2, 3, 20):
            pattern = data[123_456:123_456 + length]
            with self.subTest(length=length):
                result = run_command("--find", pattern.hex(), self.files["large"])
                self.assertEqual(result.returncode, 0, result.stderr)
                rows = list(csv.DictReader(result.stdout.decode().splitlines()))
                offsets = bytedist.find(pathlib.Path(self.files["large"]), pattern, max_count=None)
                self.assertEqual(offsets.dtype, np.uint64)
                self.assertEqual(offsets.tolist(), [int(r["offset"]) for r in rows])
                self.assertEqual(offsets.tolist()[:5],
                                 bytedist.find(self.files["large"], pattern, max_count=5).tolist())
                if length <= 3:
                    counts = bytedist.count(self.files["large"])
                    table = (counts.bytes, counts.pairs, None)[length - 1]
                    index = int.from_bytes(pattern, "big")
                    expected = (table[index] if table is not None
                                else dict(zip(counts.triples.index.tolist(),
                                              counts.triples.count.tolist())).get(index, 0))
                    self.assertEqual(len(offsets), expected)
        self.assertEqual(bytedist.find(self.files["three"], bytearray(b"bc")).tolist(), [1])
        self.assertEqual(bytedist.find(self.files["three"], b"x").tolist(), [])
        with tempfile.NamedTemporaryFile() as short:
            short.write(b"aa")
            short.flush()
            self.assertEqual(bytedist.find(short.name, memoryview(b"a")).tolist(), [0, 1])

    def test_find_checks_its_arguments(self):
        path = self.files["three"]
        for args, kwargs, error in (((b"",), {}, ValueError), ((b"a" * 257,), {}, ValueError),
                                    (("61",), {}, TypeError), ((97,), {}, TypeError),
                                    ((b"a",), {"max_count": 0}, ValueError),
                                    ((b"a",), {"max_count": 2**64}, ValueError),
                                    ((b"a",), {"max_count": 1.5}, TypeError)):
            with self.subTest(args=args, kwargs=kwargs), self.assertRaises(error):
                bytedist.find(path, *args, **kwargs)
        self.assertEqual(bytedist.find(path, b"abc" + b"x" * 253).tolist(), [])
        with self.assertRaises(FileNotFoundError):
            bytedist.find(os.path.join(self.dir.name, "missing"), b"a")
        with self.assertRaises(IsADirectoryError):
            bytedist.find(self.dir.name, b"a")
        with self.assertRaises(ValueError):
            bytedist.find("a\0b", b"a")

    def test_unreadable_files_raise_permission_error(self):
        # Permission bits do not bind root: the checks run as nobody then.
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        os.chmod(folder.name, 0o755)
        closed = os.path.join(folder.name, "closed")
        os.mkdir(closed, 0o700)
        cases = [
            # (file, the command's message after the file name)
            (os.path.join(folder.name, "secret"), "cannot open file: Permission denied"),
            (os.path.join(closed, "inside"), "Permission denied"),
        ]
        for path, message in cases:
            with open(path, "wb") as f:
                f.write(b"secret bytes")
            os.chmod(path, 0)
        user, exe, env, cwd = None, EXE, None, None
        if os.geteuid() == 0:
            shut = folders_closed_to_others(os.path.join(folder.name, "x"))
            self.assertEqual(shut, [], "nobody cannot enter the temporary folder; point TMPDIR "
                                       "at one that others can enter")
            user = NOBODY
            # nobody runs copies kept here: the build may lie where nobody cannot reach it.
            exe, python = copy_for_others(folder.name)
            env = dict(os.environ, PYTHONPATH=python)
            cwd = folder.name  # the caller's may be closed to nobody too
        probe = ("import sys, bytedist\n"
                 "try:\n    bytedist.count(sys.argv[1])\n"
                 "except PermissionError as e:\n    print(e.errno, e.strerror, e.filename)\n")
        for path, message in cases:
            with self.subTest(path=os.path.relpath(path, folder.name)):
                result = run_command("--tables", "-", path, user=user, exe=exe, cwd=cwd)
                self.assertEqual(result.stderr.decode(), f"bytedist: {path}: {message}\n")
                child = subprocess.run([sys.executable, "-c", probe, path], capture_output=True,
                                       user=user, env=env, cwd=cwd, text=True, check=False)
                self.assertEqual(child.stdout, f"13 {message} {path}\n", child.stderr)

    def test_sums_are_exact(self):
        # 8 MiB of random bytes hold about 6.5M distinct triples, which the analysis hands out
        # as a dense table rather than listed.
        wide = os.path.join(self.dir.name, "wide.bin")
        with open(wide, "wb") as f:
            f.write(np.random.default_rng(8).integers(0, 256, 8 << 20, np.uint8).tobytes())
        self.addCleanup(os.unlink, wide)
        paths = list(self.files.values()) + [wide]
        too_short = os.path.join(self.dir.name, "ab")
        with open(too_short, "wb") as f:
            f.write(b"ab")
        total, counted, skipped = bytedist.count_files(paths + [too_short])
        self.assertEqual(counted, 4)
        self.assertEqual(skipped,
                         [(too_short, "too short", "too short: 2 bytes, a triple needs 3")])
        each = [bytedist.count(p) for p in paths]
        self.assertEqual(total, ((each[0] + each[1]) + each[2]) + each[3])
        self.assertEqual(total, each[3] + (each[2] + (each[1] + each[0])))
        self.assertEqual(total, bytedist.total(each))
        # One thread counts the 8 blocks of the large file alone, and lists all its triples.
        self.assertEqual(bytedist.count_files(paths + [too_short], threads=1)[:2], (total, 4))
        dense = sum(c.dense_triples() for c in each)
        np.testing.assert_array_equal(total.dense_triples(), dense)
        self.assertEqual(total.size, sum(os.path.getsize(p) for p in paths))
        self.assertEqual(int(total.bytes.sum()), total.size)
        # The tally a thread keeps between calls starts empty each time.
        for path, alone in zip(paths, each):
            again, counted, _ = bytedist.count_files([path])
            self.assertEqual((again, counted), (alone, 1))

    def test_a_file_that_fails_partway_leaves_the_sum_exact(self):
        # A large file is counted into the sum block by block: one that becomes shorter while it
        # is counted has left part of itself there, and the files summed before it, in this call
        # and an earlier one, are counted again without it.
        big = os.path.join(self.dir.name, "shrinking")
        with open(big, "wb") as f:
            # Sparse, with a byte in every MiB so that no block is a hole: counted for a while.
            f.truncate(8 << 30)
            for mib in range(8 << 10):
                f.seek(mib << 20)
                f.write(b"\1")
        self.addCleanup(os.unlink, big)
        before = list(self.files.values())
        summed = bytedist.FileSum()
        summed.add(before[:1])
        counting = threading.Thread(target=summed.add, args=(before[1:] + [big],))
        counting.start()
        deadline = time.monotonic() + 60
        while not holds_open(big) and time.monotonic() < deadline:
            time.sleep(0.001)
        time.sleep(0.05)  # some of its blocks counted
        os.truncate(big, 1 << 20)
        counting.join()
        expected, counted, _ = bytedist.count_files(before)
        self.assertEqual(summed.take(), (expected, counted, [
            (big, "cannot read", "cannot read file: the file became shorter while it was read")]))

    def test_threads_count_alike(self):
        # The GIL is released while a file is counted: every thread must work in tables of its
        # own.
        def digest(path):
            t = bytedist.tables(path)
            return t.counts, hashlib.sha256(t.bytes.tobytes() + t.pairs.tobytes()
                                            + t.triples.tobytes()).hexdigest()

        paths = list(self.files.values()) * 4
        alone = [digest(p) for p in paths]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            together = list(pool.map(digest, paths))
            sums = list(pool.map(lambda p: bytedist.count_files([p, p])[0], paths))
            # One FileSum added to from four threads at once: the calls take turns.
            shared = bytedist.FileSum()
            list(pool.map(lambda p: shared.add([p]), paths))
        self.assertEqual(together, alone)
        self.assertEqual(sums, [c + c for c, _ in alone])
        self.assertEqual(shared.take()[:2], (bytedist.total(c for c, _ in alone), len(paths)))

    def test_paths_with_a_nul_byte_are_refused(self):
        # The system would read each name up to the NUL: the file "three", not the one named.
        three = self.files["three"]
        paths = [three + "\0x", os.fsencode(three) + b"\0x", pathlib.Path(three + "\0x"),
                 three + "\0/../../etc/passwd"]
        calls = {
            "count": bytedist.count,
            "tables": bytedist.tables,
            "count_files": lambda p: bytedist.count_files([three, p]),
            "_bytedist.count": lambda p: bytedist._bytedist.count(os.fsencode(p)),
            "_bytedist.count_files": lambda p: bytedist._bytedist.count_files([os.fsencode(p)]),
        }
        for path in paths:
            with self.assertRaises(ValueError) as python:
                open(path, "rb")
            for name, call in calls.items():
                with self.subTest(call=name, path=path):
                    with self.assertRaises(ValueError) as caught:
                        call(path)
                    self.assertEqual(str(caught.exception), str(python.exception))
                    self.assertEqual(str(caught.exception), "embedded null byte")

    def test_arguments_are_checked(self):
        c = bytedist.count(self.files["three"])
        three = self.files["three"]
        cases = [
            # (call, error, message)
            (lambda: bytedist.summary(c, top=0), ValueError, "top must be 1 or more, not 0"),
            (lambda: bytedist.summary(c, top=-1), ValueError, "top must be 1 or more, not -1"),
            (lambda: bytedist.summary(c, top=1.5), TypeError,
             "top must be a whole number, not float"),
            (lambda: bytedist.summary(c, top="5"), TypeError,
             "top must be a whole number, not str"),
            (lambda: bytedist.summary(c, top=True), TypeError,
             "top must be a whole number, not bool"),
            (lambda: bytedist.summary(5), TypeError, "what must be Counts or Tables, not int"),
            (lambda: bytedist.compare(c, c, top=0), ValueError, "top must be 1 or more, not 0"),
            (lambda: bytedist.compare(c, c, top=None), TypeError,
             "top must be a whole number, not NoneType"),
            (lambda: bytedist.compare(c, "x"), TypeError, "b must be Counts or Tables, not str"),
            (lambda: bytedist.diagram(c, width=1.5), TypeError,
             "width must be a whole number, not float"),
            (lambda: bytedist.diagram(c, width=0), ValueError,
             "width must be from 1 to 16384, not 0"),
            (lambda: bytedist.diagram(c, height=16385), ValueError,
             "height must be from 1 to 16384, not 16385"),
            (lambda: bytedist.diagram(c, height=32767), ValueError,
             "height must be from 1 to 16384, not 32767"),
            (lambda: bytedist.diagram(c, scale=50.5), TypeError,
             "scale must be a whole number, not float"),
            (lambda: bytedist.diagram(c, scale=0), ValueError,
             "scale must be from 1 to 100, not 0"),
            (lambda: bytedist.diagram(c, scale=101), ValueError,
             "scale must be from 1 to 100, not 101"),
            (lambda: bytedist.diagram([c, 5]), TypeError,
             "what must be Counts or Tables, not int"),
            (lambda: bytedist._bytedist.draw([], 16385, 1, 1, False), ValueError,
             "width must be from 1 to 16384, not 16385"),
            (lambda: bytedist.count(5), TypeError,
             "path must be str, bytes or os.PathLike, not int"),
            (lambda: bytedist.tables(None), TypeError,
             "path must be str, bytes or os.PathLike, not NoneType"),
            (lambda: bytedist.count_files("abc"), TypeError,
             "paths must be a list of paths, not one str"),
            (lambda: bytedist.count_files(b"abc"), TypeError,
             "paths must be a list of paths, not one bytes"),
            (lambda: bytedist.count_files(pathlib.PurePosixPath("abc")), TypeError,
             "paths must be a list of paths, not one PurePosixPath"),
            (lambda: bytedist.count_files(5), TypeError,
             "paths must be a list of paths, not int"),
            (lambda: bytedist.count_files([three], threads=3), ValueError,
             "threads must be 1 or 2, not 3"),
            (lambda: bytedist.count_files([three], threads=True), TypeError,
             "threads must be a whole number, not bool"),
            (lambda: bytedist.count_files([three], threads=1.0), TypeError,
             "threads must be a whole number, not float"),
            (lambda: bytedist.count_files([three], threads=None), TypeError,
             "threads must be a whole number, not NoneType"),
            (lambda: bytedist.count_files([three], threads="2"), TypeError,
             "threads must be a whole number, not str"),
            (lambda: bytedist.count_files([three], threads=0), ValueError,
             "threads must be 1 or 2, not 0"),
            (lambda: bytedist.FileSum(threads=1.5), TypeError,
             "threads must be a whole number, not float"),
            (lambda: bytedist.FileSum(threads=3), ValueError, "threads must be 1 or 2, not 3"),
            (lambda: bytedist.FileSum().add([three], claims=5), TypeError,
             "claims must be a FileClaims, not int"),
            (lambda: bytedist.FileClaims().close(-1), ValueError,
             "size must be from 0 to 18446744073709551615, not -1"),
            (lambda: bytedist.FileClaims().close(1.5), TypeError,
             "size must be a whole number, not float"),
            (lambda: bytedist.FileClaims().close(2**64), ValueError,
             "size must be from 0 to 18446744073709551615, not 18446744073709551616"),
            (lambda: bytedist.FileClaims().taken("3"), TypeError,
             "size must be a whole number, not str"),
            (lambda: bytedist.FileClaims().taken(-1), ValueError,
             "size must be from 0 to 18446744073709551615, not -1"),
            (lambda: bytedist.diagram(c, format=5), TypeError, "format must be a str, not int"),
            (lambda: bytedist.diagram(c, format="gif"), ValueError,
             'format must be "bmp" or "png", not "gif"'),
            (lambda: bytedist.diagram(c, shares=True), TypeError,
             "shares must be a str, not bool"),
            (lambda: bytedist.diagram(c, shares="some"), ValueError,
             'shares must be "accumulated" or "exact", not "some"'),
            (lambda: bytedist.pair_diff_map(c, bytedist.Counts.zero()), ValueError,
             "b has no pairs: no shares to compare"),
            (lambda: bytedist.pair_diff_map(bytedist.Counts.zero(), c), ValueError,
             "a has no pairs: no shares to compare"),
            (lambda: bytedist.Counts(c.bytes, np.zeros(3, np.uint64), c.triples.index,
                                     c.triples.count, 3), ValueError,
             "pairs must be one-dimensional with 65536 entries, not shape (3,)"),
            (lambda: bytedist._bytedist.count_files([], 0), ValueError,
             "threads must be 1 or 2, not 0"),
            (lambda: bytedist.count_files([three, 5]), TypeError,
             "paths[1] must be str, bytes or os.PathLike, not int"),
            (lambda: bytedist.total(5), TypeError, "counts must be a list of Counts, not int"),
            (lambda: bytedist.total([c, 1]), TypeError, "counts must hold Counts, not int"),
            (lambda: bytedist.Counts(c.bytes, c.pairs, c.triples.index, c.triples.count, -1),
             ValueError, "size must be from 0 to 18446744073709551615, not -1"),
            (lambda: bytedist.Counts(c.bytes, c.pairs, c.triples.index, c.triples.count, 3.5),
             TypeError, "size must be a whole number, not float"),
        ]
        for call, error, message in cases:
            with self.subTest(message):
                with self.assertRaises(error) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)

    def test_arguments_at_their_limits_are_taken(self):
        c = bytedist.count(self.files["random"])
        # Any integer type will do; a top beyond the entries lists them all.
        everything = bytedist.summary(c, top=16777216)
        self.assertEqual(len(everything["byte"]["top"]), 256)
        self.assertEqual(bytedist.summary(c, top=np.int64(2) ** 62), everything)
        self.assertEqual(bytedist.summary(c, top=1 << 80), everything)
        self.assertEqual(len(bytedist.summary(c, top=np.uint8(1))["pair"]["top"]), 1)
        other = bytedist.count(self.files["three"])
        self.assertEqual(len(bytedist.compare(c, other, top=1)["byte"]["differences"]), 1)
        # The largest side and the smallest scale draw what the command draws.
        out = os.path.join(self.dir.name, "wide.bmp")
        result = run_command("--size", "16384x2", "--scale", "1", "--shares", "exact",
                             "--output", out, self.files["random"])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            self.assertEqual(bytedist.diagram(c, np.int32(16384), 2, np.uint8(1)), f.read())
        claims = bytedist.FileClaims()
        self.assertEqual((claims.taken(np.uint8(5)), claims.close(2**64 - 1)), (0, 0))
        self.assertEqual(bytedist.count_files([self.files["three"]], threads=np.int8(1))[1], 1)
        # count_files takes any iterable of paths, PathLike ones among them.
        counted = bytedist.count_files(iter([pathlib.Path(self.files["three"])]))
        self.assertEqual(counted[:2], (bytedist.count(self.files["three"]), 1))

    def test_counts_of_small_files_are_kept_in_little_memory(self):
        # What a user building a feature table writes: every result kept. A dense uint64 pair
        # table alone would be 512 KiB a file.
        probe = ("import sys, bytedist\n"
                 "def rss():\n"
                 "    with open('/proc/self/status') as f:\n"
                 "        return next(int(l.split()[1]) for l in f if l.startswith('VmRSS:'))\n"
                 "bytedist.count(sys.argv[1])\n"
                 "start = rss()\n"
                 "kept = [bytedist.count(sys.argv[1]) for _ in range(400)]\n"
                 "print((rss() - start) // 400)\n")
        program = os.path.join(self.dir.name, "program")
        with open("/usr/bin/bash", "rb") as f:
            f.seek(64 << 10)
            piece = f.read(4096)
        with open(program, "wb") as f:
            f.write(piece)
        result = subprocess.run([sys.executable, "-c", probe, program], capture_output=True,
                                text=True, check=True)
        self.assertLess(int(result.stdout), 48, "KiB kept per count of 4 KiB")

    def test_counts_read_the_same_however_they_are_held(self):
        d = self.dir.name
        cases = {
            # The narrowest width that holds a table's largest count changes at these.
            n: os.path.join(d, f"zeros{n}") for n in (255, 256, 257, 65535, 65536, 65537, 65538)}
        for n, path in cases.items():
            with open(path, "wb") as f:
                f.write(bytes(n))
        cases[0] = self.files["random"]
        for n, path in cases.items():
            with self.subTest(file=os.path.basename(path)):
                read = bytedist.count(path)
                if n:
                    self.assertEqual([int(read.bytes[0]), int(read.pairs[0])], [n, n - 1])
                    self.assertEqual(read.triples.index.tolist(), [0])
                    self.assertEqual(read.triples.count.tolist(), [n - 2])
                for name, dtype, shape in (("bytes", np.uint64, (256,)),
                                           ("pairs", np.uint64, (65536,))):
                    array = getattr(read, name)
                    self.assertEqual((array.dtype, array.shape), (dtype, shape))
                self.assertEqual(read.triples.count.dtype, np.uint64)
                self.assertEqual(read.triples.index.dtype, np.uint32)
                # Counts whose tables were never read, added, compared and drawn as those read.
                held = bytedist.count(path)
                self.assertEqual(held, read)
                self.assertEqual(repr(held), repr(read))
                self.assertEqual(held + held, read + read)
                self.assertEqual(bytedist.total([held, read, held]), read + read + read)
                self.assertEqual(bytedist.summary(held), bytedist.summary(read))
                np.testing.assert_array_equal(bytedist.pair_map(held), bytedist.pair_map(read))
                self.assertEqual(bytedist.diagram(held), bytedist.diagram(read))
                np.testing.assert_array_equal(held.dense_triples(), read.dense_triples())
                self.assertEqual(pickle.loads(pickle.dumps(held)), read)
                self.assertEqual((read + held).pairs.sum(), 2 * (read.size - 1))

    def test_changes_to_the_arrays_are_the_counts(self):
        c = bytedist.count(self.files["three"])  # abc
        self.assertIs(c.pairs, c.pairs)
        c.pairs[ord("c") * 256 + ord("a")] += 5
        c.bytes[ord("z")] = 2**40
        c.triples.count[0] += 1
        other = bytedist.count(self.files["three"])
        self.assertNotEqual(c, other)
        both = c + other
        self.assertEqual(int(both.pairs[ord("c") * 256 + ord("a")]), 5)
        self.assertEqual(int(both.bytes[ord("z")]), 2**40)
        self.assertEqual(both.triples.count.tolist(), [3])
        self.assertEqual(bytedist.summary(c)["pair"]["positions"], 7)
        self.assertEqual(bytedist.summary(c)["byte"]["positions"], 2**40 + 3)
        # An array put in place of a table is checked as the constructor checks it.
        c.pairs = np.zeros(65536, np.uint8)
        self.assertEqual(c.pairs.dtype, np.uint64)
        with self.assertRaises(ValueError):
            c.bytes = np.zeros(3, np.uint64)
        with self.assertRaises(ValueError):
            c.triples = (np.array([2, 1], np.uint32), np.array([1, 1], np.uint64))
        # Counts beyond 32 bits cross the sums exactly.
        big = bytedist.Counts(np.full(256, 2**40, np.uint64), np.full(65536, 2**33, np.uint64),
                              np.array([5], np.uint32), np.array([2**50], np.uint64), 2**48)
        twice = big + big
        self.assertEqual({int(v) for v in twice.bytes}, {2**41})
        self.assertEqual({int(v) for v in twice.pairs}, {2**34})
        self.assertEqual(twice.triples.count.tolist(), [2**51])

    def test_the_package_shows_its_own_names_alone(self):
        # In a fresh interpreter: importing bytedist.corpus adds that name.
        shown = subprocess.run([sys.executable, "-c", "import bytedist; print(*dir(bytedist))"],
                               capture_output=True, text=True, check=True).stdout.split()
        public = [name for name in shown if not name.startswith("_")]
        self.assertEqual(sorted(public), sorted(bytedist.__all__))

    def test_counts_refuse_what_is_not_a_table(self):
        zero = bytedist.Counts.zero()
        cases = [
            (TypeError, dict(bytes=np.zeros(256, np.float64))),
            (ValueError, dict(pairs=np.zeros(256, np.uint64))),
            (ValueError, dict(triple_index=np.array([5, 5], np.uint32),
                              triple_count=np.array([1, 1], np.uint64))),
            (ValueError, dict(triple_index=np.array([1 << 24], np.uint32),
                              triple_count=np.array([1], np.uint64))),
        ]
        for error, changed in cases:
            with self.subTest(changed=list(changed)):
                fields = dict(bytes=zero.bytes, pairs=zero.pairs,
                              triple_index=zero.triples.index,
                              triple_count=zero.triples.count, size=0)
                fields.update(changed)
                with self.assertRaises(error):
                    bytedist.Counts(**fields)


def load_tests(loader, tests, ignore):
    """The examples of the package's docstring run as one more test, their output compared."""
    tests.addTests(doctest.DocTestSuite(bytedist))
    return tests


def holds_open(path):
    """Whether this process has the file at path open."""
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.readlink(f"/proc/self/fd/{fd}") == path:
                return True
        except OSError:
            pass
    return False


if __name__ == "__main__":
    unittest.main()
