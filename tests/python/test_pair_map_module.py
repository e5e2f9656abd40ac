"""The pair maps of the module: cells where the pairs are, one scale for the maps of a call, the
difference map's hues and exact zero, and the checks of the arguments."""

import os
import subprocess
import tempfile
import threading
import unittest

import numpy as np

import bytedist

EXE = os.environ["BYTEDIST_EXE"]
DARKEST = (68, 1, 84)  # viridis' first entry
LIGHTEST = (253, 231, 37)  # and its last


def cells(picture, cell=1):
    """The colour of every cell: a (256, 256, 3) array."""
    return picture[::cell, ::cell]


def read_bmp(path):
    """The pixels of a 32-bit bottom-up BMP as a (height, width, 3) RGB array."""
    with open(path, "rb") as f:
        data = f.read()
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little")
    height = int.from_bytes(data[22:26], "little")
    bits = int.from_bytes(data[28:30], "little")
    assert bits == 32, bits
    pixels = np.frombuffer(data, np.uint8, width * height * 4, offset).reshape(height, width, 4)
    return pixels[::-1, :, 2::-1]


def find(picture, block, start=0):
    """The top-left corner of the first place at or right of column `start` where `block` lies
    in `picture` pixel for pixel, searched in the picture's first 80 rows; None if nowhere."""
    height, width = block.shape[:2]
    for y in range(min(80, picture.shape[0] - height + 1)):
        rows = np.lib.stride_tricks.sliding_window_view(picture[y, start:], (width, 3))[:, 0]
        for x in np.flatnonzero((rows == block[0]).all(axis=(1, 2))):
            if np.array_equal(picture[y:y + height, start + x:start + x + width], block):
                return y, start + int(x)
    return None


def lit(picture):
    """The (row, column) of every cell that is not black."""
    return {tuple(int(v) for v in p) for p in np.argwhere(picture.any(axis=2))}


class PairMapTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def file(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_abab_has_two_cells_at_their_row_and_column(self):
        counts = bytedist.count(self.file("abab", b"abab"))
        for what in (counts, bytedist.tables(self.file("abab2", b"abab"))):
            for cell in (1, 3):
                picture = bytedist.pair_map(what, cell=cell)
                self.assertEqual(picture.shape, (256 * cell, 256 * cell, 3))
                self.assertEqual(picture.dtype, np.uint8)
                m = cells(picture, cell)
                self.assertEqual(lit(m), {(97, 98), (98, 97)})
                self.assertEqual(tuple(m[97, 98]), LIGHTEST)  # ab, twice
                self.assertEqual(tuple(m[98, 97]), DARKEST)  # ba, once: dark, never black
                # Each cell is a square of one colour.
                block = picture[97 * cell:98 * cell, 98 * cell:99 * cell]
                self.assertTrue((block == np.array(LIGHTEST, np.uint8)).all())

    def test_every_pair_once_leaves_no_cell_black(self):
        # The Lyndon words of length 1 and 2 in order: a de Bruijn sequence of every pair.
        data = bytearray()
        for a in range(256):
            data.append(a)
            for b in range(a + 1, 256):
                data += bytes((a, b))
        data.append(0)
        m = bytedist.pair_map(bytedist.count(self.file("all", bytes(data))))
        self.assertTrue((m == np.array(LIGHTEST, np.uint8)).all())

    def test_maps_of_one_call_share_one_scale(self):
        small = bytedist.count(self.file("small", b"abab"))  # ab twice
        large = bytedist.count(self.file("large", b"ab" * 50))  # ab 50 times
        maps = bytedist.pair_map([small, large])
        self.assertIsInstance(maps, list)
        self.assertEqual(len(maps), 2)
        self.assertEqual(tuple(maps[1][97, 98]), LIGHTEST)
        # On the scale of 50, a count of 2 is index round(255 ln 2 / ln 50) = 45, not the top.
        self.assertNotEqual(tuple(maps[0][97, 98]), LIGHTEST)
        swapped = bytedist.pair_map([large, small])
        self.assertTrue(np.array_equal(maps[0], swapped[1]))
        alone = bytedist.pair_map(small)
        self.assertEqual(tuple(alone[97, 98]), LIGHTEST)
        # A darker cell never has more occurrences: brightness follows the counts.
        grey = lambda p: int(np.rint(p @ np.array([0.299, 0.587, 0.114])))  # noqa: E731
        self.assertLess(grey(maps[0][97, 98]), grey(maps[1][97, 98]))
        self.assertEqual(bytedist.pair_map(()), [])

    def test_difference_map_signs_and_exact_zero(self):
        a = bytedist.count(self.file("a", b"ababab"))  # ab 3, ba 2
        twice = bytedist.count(self.file("twice", b"ababab" * 2))  # ab 6, ba 5
        same = bytedist.Counts(a.bytes * 2, a.pairs * 2, a.triples.index, a.triples.count * 2,
                               a.size * 2)
        self.assertFalse(bytedist.pair_diff_map(a, same).any())  # equal shares: all black
        d = bytedist.pair_diff_map(a, twice, cell=2)
        self.assertEqual(d.shape, (512, 512, 3))
        m = cells(d, 2)
        # ab: 3/5 against 6/11 (a's share larger), ba: 2/5 against 5/11 (b's larger).
        self.assertEqual(lit(m), {(97, 98), (98, 97)})
        orange, blue = m[97, 98].astype(int), m[98, 97].astype(int)
        self.assertGreater(orange[0], orange[2])  # a's hue: red over blue
        self.assertGreater(blue[2], blue[0])  # b's hue: blue over red

    def test_the_command_draws_the_module_maps(self):
        text = self.file("text", b"The quick brown fox jumps over the lazy dog.\n" * 300)
        binary = self.file("binary", bytes(range(256)) * 40 + os.urandom(30000))
        counts = [bytedist.count(text), bytedist.count(binary)]
        for cell, compare in [(2, False), (1, True)]:
            out = os.path.join(self.folder.name, f"maps{cell}.bmp")
            args = [EXE, "--pair-map", out, "--cell", str(cell), text, binary]
            run = subprocess.run(args + (["--compare"] if compare else []), capture_output=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            picture = read_bmp(out)
            maps = bytedist.pair_map(counts, cell=cell)
            if compare:
                maps.append(bytedist.pair_diff_map(*counts, cell=cell))
            places = []
            for m in maps:
                place = find(picture, m, places[-1][1] + 1 if places else 0)
                self.assertIsNotNone(place, f"map {len(places) + 1} at cell {cell}")
                places.append(place)
            self.assertEqual(len({y for y, _ in places}), 1)  # side by side

    def test_arguments_are_checked(self):
        c = bytedist.count(self.file("c", b"abc"))
        for cell, error, text in [(0, ValueError, "cell must be from 1 to 64, not 0"),
                                  (65, ValueError, "cell must be from 1 to 64, not 65"),
                                  (1.5, TypeError, "cell must be a whole number, not float"),
                                  (True, TypeError, "cell must be a whole number, not bool")]:
            with self.assertRaises(error) as caught:
                bytedist.pair_map(c, cell=cell)
            self.assertEqual(str(caught.exception), text)
            with self.assertRaises(error):
                bytedist.pair_diff_map(c, c, cell=cell)
        self.assertEqual(bytedist.pair_map(c, cell=64).shape, (16384, 16384, 3))
        with self.assertRaisesRegex(TypeError, "what must be Counts or Tables, not str"):
            bytedist.pair_map("c")
        with self.assertRaisesRegex(TypeError, "b must be Counts or Tables, not list"):
            bytedist.pair_diff_map(c, [c])

    def test_threads_draw_alike(self):
        counts = [bytedist.count(self.file(f"r{i}", os.urandom(100000))) for i in range(4)]
        want = [bytedist.pair_map(c, cell=2) for c in counts]
        got = [None] * len(counts)

        def draw(i):
            got[i] = bytedist.pair_map(counts[i], cell=2)

        threads = [threading.Thread(target=draw, args=(i,)) for i in range(len(counts))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for w, g in zip(want, got):
            self.assertTrue(np.array_equal(w, g))


if __name__ == "__main__":
    unittest.main()
