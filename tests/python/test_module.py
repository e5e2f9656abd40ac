"""The module against the command: the same counts and accumulated values as its CSV, the same
figures as its JSON, the same picture bytes, the same messages for files it cannot count."""

import concurrent.futures
import csv
import hashlib
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import bytedist

EXE = os.environ["BYTEDIST_EXE"]
NOBODY = 65534


def run_command(*args, user=None):
    return subprocess.run([EXE, *args], capture_output=True, user=user, check=False)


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
                if error is bytedist.TooShortError:
                    self.assertEqual(str(caught.exception), f"{path}: {message}")
                    self.assertEqual(caught.exception.filename, path)
        self.assertTrue(issubclass(bytedist.TooShortError, ValueError))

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
        user = NOBODY if os.geteuid() == 0 else None
        probe = ("import sys, bytedist\n"
                 "try:\n    bytedist.count(sys.argv[1])\n"
                 "except PermissionError as e:\n    print(e.errno, e.strerror, e.filename)\n")
        for path, message in cases:
            with self.subTest(path=os.path.relpath(path, folder.name)):
                result = run_command("--tables", "-", path, user=user)
                self.assertEqual(result.stderr.decode(), f"bytedist: {path}: {message}\n")
                child = subprocess.run([sys.executable, "-c", probe, path], capture_output=True,
                                       user=user, text=True, check=False)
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
        dense = sum(c.dense_triples() for c in each)
        np.testing.assert_array_equal(total.dense_triples(), dense)
        self.assertEqual(total.size, sum(os.path.getsize(p) for p in paths))
        self.assertEqual(int(total.bytes.sum()), total.size)
        # The tally a thread keeps between calls starts empty each time.
        for path, alone in zip(paths, each):
            again, counted, _ = bytedist.count_files([path])
            self.assertEqual((again, counted), (alone, 1))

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
        self.assertEqual(together, alone)
        self.assertEqual(sums, [c + c for c, _ in alone])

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


if __name__ == "__main__":
    unittest.main()
