"""Figures and divergences of counts up to 2^64 positions against references in 120-digit decimal
arithmetic, and sums of counts that would exceed 2^64 - 1. The counts are made up: multi-GiB and
near-2^64 files are described by their counts, never written."""

import decimal
import fractions
import unittest
from collections import Counter

import numpy as np

import bytedist

MAX = 2**64 - 1
NAMES = ("byte", "pair", "triple")
# A few units in the last place of a double; the figures promise this for any counts.
RELATIVE = 1e-14

CONTEXT = decimal.Context(prec=120)
LN2 = CONTEXT.ln(decimal.Decimal(2))


def dec(q):
    q = fractions.Fraction(q)
    return CONTEXT.divide(decimal.Decimal(q.numerator), decimal.Decimal(q.denominator))


def entropy(counts):
    """Shannon entropy in bits of {index: count}, as a Decimal."""
    positions = sum(counts.values())
    total = decimal.Decimal(0)
    for c, entries in Counter(c for c in counts.values() if c).items():
        share = fractions.Fraction(c, positions)
        total += dec(share * entries) * CONTEXT.ln(dec(1 / share)) / LN2
    return total


def divergences(a, b):
    """(Jensen-Shannon divergence in bits as a Decimal, total variation as a Fraction)."""
    pa, pb = sum(a.values()), sum(b.values())
    js = decimal.Decimal(0)
    tv = fractions.Fraction(0)
    pairs = Counter((a.get(i, 0), b.get(i, 0)) for i in a.keys() | b.keys())
    for (ca, cb), entries in pairs.items():
        x, y = fractions.Fraction(ca, pa), fractions.Fraction(cb, pb)
        m = (x + y) / 2
        for share in (x, y):
            if share:
                js += dec(share * entries) * CONTEXT.ln(dec(share / m)) / LN2 / 2
        tv += abs(x - y) * entries / 2
    return js, tv


def table(counts, name):
    """{index: count} of one table of Counts."""
    if name == "triple":
        return dict(zip(counts.triples.index.tolist(), counts.triples.count.tolist()))
    values = (counts.bytes if name == "byte" else counts.pairs).tolist()
    return {i: c for i, c in enumerate(values) if c}


def make(bytes_=None, pairs=None, triples=None, size=None):
    """Counts from {index: count} per table; size defaults to the byte positions."""
    dense = []
    for values, entries in ((bytes_ or {}, bytedist.BYTE_ENTRIES),
                            (pairs or {}, bytedist.PAIR_ENTRIES)):
        array = np.zeros(entries, np.uint64)
        for i, c in values.items():
            array[i] = c
        dense.append(array)
    listed = sorted((triples or {}).items())
    return bytedist.Counts(dense[0], dense[1], np.array([i for i, _ in listed], np.uint32),
                           np.array([c for _, c in listed], np.uint64),
                           sum((bytes_ or {}).values()) if size is None else size)


def zeros_then(n, last=None):
    """The counts of n zero bytes followed by one byte `last` (none: n zeros alone)."""
    if last is None:
        return make({0: n}, {0: n - 1}, {0: n - 2})
    return make({0: n, last: 1}, {0: n - 1, last: 1}, {0: n - 2, last: 1})


def random_counts(seed, dominant=0):
    """Every byte, every pair and a few thousand triples with counts of all sizes, optionally
    one byte and one triple holding `dominant` positions more."""
    rng = np.random.default_rng(seed)
    bytes_ = {i: int(c) for i, c in enumerate(rng.integers(1, 2**20, 256))}
    pairs = {i: int(c) for i, c in enumerate(rng.integers(0, 40, 65536)) if c}
    index = np.unique(rng.integers(0, 2**24, 3000))
    triples = {int(i): int(c) for i, c in zip(index, rng.integers(1, 2**40, len(index)))}
    bytes_[7] += dominant
    triples[int(index[0])] += dominant
    return make(bytes_, pairs, triples)


def nudged(counts, seed):
    """The same counts with a few entries of each table one more or one less."""
    rng = np.random.default_rng(seed)
    tables = [table(counts, name) for name in NAMES]
    for t in tables:
        for i in rng.choice(sorted(t), 5, replace=False):
            t[int(i)] += 1 if rng.integers(2) or t[int(i)] == 1 else -1
    return make(*tables)


class PrecisionTest(unittest.TestCase):
    def assertClose(self, got, want, what):
        if want == 0:
            self.assertEqual(got, 0, what)
        else:
            error = abs((decimal.Decimal(got) - want) / want)
            self.assertLessEqual(error, RELATIVE, f"{what}: {got!r} against {want:.25e}")

    def test_figures_of_any_counts(self):
        cases = {
            # One value: exactly 0, whatever the size.
            "abc-sized zeros": zeros_then(3),
            "1 GiB of zeros": zeros_then(2**30),
            "2^64 - 1 zeros": zeros_then(MAX),
            # One value and one byte more: the dominant share's term nearly cancels log2 P.
            "1 GiB of zeros and one byte": zeros_then(2**30, 0x41),
            "5 GiB of zeros and one byte": zeros_then(5 * 2**30, 0x41),
            "2^64 - 2 zeros and one byte": zeros_then(MAX - 1, 0x41),
            "two near halves of 2^64": make({0: 2**63, 255: 2**63 - 1}, {1: 2**63 - 2, 2: 1},
                                            {3: 2**62, 4: 3 * 2**62 - 1}),
            "counts of all sizes": random_counts(1),
            "counts of all sizes under one near 2^63": random_counts(2, 2**63),
            "counts of all sizes under one near 2^64": random_counts(3, MAX - 2**62),
        }
        for name, counts in cases.items():
            report = bytedist.summary(counts, top=1)
            values = counts.bytes.tolist()
            n = sum(values)
            mean = fractions.Fraction(sum(b * c for b, c in enumerate(values)), n)
            chi = fractions.Fraction(sum((256 * c - n) ** 2 for c in values), 256 * n)
            with self.subTest(case=name, figure="mean, chi-square"):
                self.assertClose(report["mean"], dec(mean), f"{name}, mean")
                self.assertClose(report["chi_square"], dec(chi), f"{name}, chi-square")
            for t in NAMES:
                with self.subTest(case=name, table=t):
                    self.assertClose(report[t]["entropy_bits"], entropy(table(counts, t)),
                                     f"{name}, {t}")

    def test_divergences_of_any_counts(self):
        near = random_counts(4)
        heavy = random_counts(5, MAX - 2**62)
        cases = {
            "the same": (near, near),
            "proportional": (zeros_then(2**30, 0x41),
                             make({0: 2**31, 0x41: 2}, {0: 2**31 - 2, 0x41: 2},
                                  {0: 2**31 - 4, 0x41: 2})),
            "1 GiB of zeros and one byte or two": (
                zeros_then(2**30, 0x41), make({0: 2**30, 0x41: 2}, {0: 2**30 - 1, 0x41: 2},
                                              {0: 2**30 - 2, 0x41: 2})),
            "near 2^64, one byte or two": (
                zeros_then(MAX - 1, 0x41), make({0: MAX - 2, 0x41: 2}, {0: MAX - 3, 0x41: 2},
                                                {0: MAX - 4, 0x41: 2})),
            "nothing in common": (zeros_then(2**40), make({1: 5}, {257: 4}, {65793: 3})),
            "counts of all sizes, a few nudged": (near, nudged(near, 6)),
            "under one near 2^64, a few nudged": (heavy, nudged(heavy, 7)),
            "unrelated": (random_counts(8), random_counts(9, 2**50)),
        }
        for name, (a, b) in cases.items():
            report = bytedist.compare(a, b, top=3)
            for t in NAMES:
                with self.subTest(case=name, table=t):
                    js, tv = divergences(table(a, t), table(b, t))
                    self.assertClose(report[t]["js_divergence_bits"], js, f"{name}, {t}, js")
                    self.assertClose(report[t]["total_variation"], dec(tv), f"{name}, {t}, tv")
                    for d in report[t]["differences"]:
                        share = (fractions.Fraction(d["count_b"], sum(table(b, t).values()))
                                 - fractions.Fraction(d["count_a"], sum(table(a, t).values())))
                        self.assertClose(d["share_difference"], dec(share), f"{name}, {t}, diff")


class OverflowTest(unittest.TestCase):
    def test_sums_past_2_to_the_64_raise(self):
        full = make({0: MAX}, {0: MAX}, {0: MAX})
        cases = {
            "a byte count": (make({0: MAX}), make({0: 1})),
            "a pair count": (make(pairs={9: MAX}), make(pairs={9: 1})),
            "a triple count": (make(triples={2**24 - 1: MAX - 5}), make(triples={2**24 - 1: 6})),
            "the size": (make(size=2**63), make(size=2**63)),
            "a table's positions": (make({0: MAX}, size=0), make({1: 1}, size=0)),
        }
        for name, (a, b) in cases.items():
            with self.subTest(name):
                with self.assertRaises(OverflowError):
                    a + b
                with self.assertRaises(OverflowError):
                    bytedist.total([a, b])
                with self.assertRaises(OverflowError):
                    bytedist.total([b, a, bytedist.Counts.zero()])
        # Up to 2^64 - 1 itself the sums hold, and the thread's tally starts afresh after a
        # sum that overflowed.
        parts = [make({0: MAX - 1}, {0: MAX - 1}, {0: MAX - 1}), make({0: 1}, {0: 1}, {0: 1})]
        self.assertEqual(parts[0] + parts[1], full)
        self.assertEqual(bytedist.total(parts), full)
        self.assertEqual(bytedist.summary(full, top=1)["triple"]["top"][0]["count"], MAX)

    def test_counts_beyond_2_to_the_64_are_not_reported(self):
        # Each count fits, the table's positions do not.
        wide = make({0: MAX, 1: 1}, size=0)
        for call in (lambda: bytedist.summary(wide), lambda: bytedist.compare(wide, wide),
                     lambda: bytedist.diagram(wide)):
            with self.assertRaises(OverflowError):
                call()


if __name__ == "__main__":
    unittest.main()
