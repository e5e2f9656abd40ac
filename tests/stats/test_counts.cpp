// Exact counts and the figures made from them: the analysis hands out what the literal loop
// counts, shares are correctly rounded, and entropy, chi-square and divergences agree with hand
// values and with straightforward double loops.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "stats/analysis.h"
#include "stats/counts.h"
#include "stats/figures.h"
#include "stats/share.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using test_support::RandomBytes;
using test_support::TempDir;

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The non-zero entries, index ascending.
std::vector<std::pair<std::uint32_t, std::uint64_t>> Entries(const TableCounts& counts) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> entries;
    counts.ForEach([&](std::uint32_t i, std::uint64_t c) { entries.emplace_back(i, c); });
    return entries;
}

// Both ways of the analysis (whole small files, large files in blocks on two threads), files
// with few and with many distinct entries, and counters that wrap so often that their wraps are
// summed, or so many of them that the sums are folded into carry counters.
TEST(Counts, TheAnalysisHandsOutWhatTheLiteralLoopCounts) {
    TempDir dir;
    std::vector<std::string> cases = {
        "abc",
        "aaaa",
        "zyx",  // the first pair sorts after every other
        RandomBytes(5000, 1),
        RandomBytes(1u << 20, 2, 4),
        RandomBytes(3u << 20, 3),
        RandomBytes(17u << 20, 4, 16),
        std::string(40u << 20, 'z'),
    };
#if !defined(__SANITIZE_THREAD__)  // long, and nothing new for the thread sanitizer
    // 52^3 = 140,608 triples, each about 300 times in either half: every counter wraps once.
    cases.push_back(RandomBytes(96u << 20, 5, 52));
#endif
    auto tables = std::make_unique<PercentTables>();
    for (const std::string& data : cases) {
        SCOPED_TRACE(data.size());
        const std::string path = dir.File("f", data);
        ClearTables(*tables);
        FileCounts counts;
        CalcPercents(*tables, path, {}, &counts);
        const FileCounts literal = CountLiterally(Bytes(data));
        EXPECT_EQ(counts.size, data.size());
        for (const Table table : kAllTables) {
            EXPECT_EQ(Entries(counts.Of(table)), Entries(literal.Of(table))) << TableName(table);
            EXPECT_EQ(counts.Of(table).Positions(),
                      data.size() - static_cast<std::size_t>(TableWidth(table) - 1));
            EXPECT_EQ(counts.Of(table).Distinct(), Entries(literal.Of(table)).size());
            // A listed table shows its list as it is; a dense one shows none.
            const TableCounts& t = counts.Of(table);
            std::vector<std::pair<std::uint32_t, std::uint64_t>> listed;
            for (std::size_t k = 0; k < t.ListedIndex().size(); ++k)
                listed.emplace_back(t.ListedIndex()[k], t.ListedCounts()[k]);
            EXPECT_EQ(t.ListedIndex().size(), t.ListedCounts().size());
            if (!listed.empty()) {
                EXPECT_EQ(listed, Entries(literal.Of(table)));
            }
            if (data.size() <= 5000 && table != Table::kByte) {
                EXPECT_FALSE(listed.empty());
            }
        }
        // Few distinct triples are held as a list, not as 16M counters; kept, the counts take no
        // more memory than the listing or 4 bytes an entry, and are only copied to shrink.
        if (data.size() <= 5000) {
            EXPECT_LT(counts.MemoryBytes(), std::size_t{1} << 20);
        }
        const auto shared = std::make_shared<const FileCounts>(std::move(counts));
        const std::shared_ptr<const FileCounts> kept = Compacted(shared);
        for (const Table table : kAllTables) {
            EXPECT_EQ(Entries(kept->Of(table)), Entries(literal.Of(table))) << TableName(table);
            EXPECT_LE(kept->Of(table).MemoryBytes(),
                      std::max(kept->Of(table).Distinct() * 12, TableEntries(table) * 4));
        }
        if (!shared->triples.WouldShrink() && !shared->pairs.WouldShrink() &&
            !shared->bytes.WouldShrink()) {
            EXPECT_EQ(kept, shared);
        }
    }
}

TEST(Counts, HandValues) {
    struct Case {
        std::string data;
        double byteEntropy, pairEntropy, tripleEntropy, mean, chiSquare;
    };
    const Case cases[] = {
        // sum over 256 values of (256 c - n)^2 / (256 n)
        {"abc", std::log2(3.0), 1, 0, 98, (3 * 253.0 * 253 + 253 * 9.0) / 768},
        {"aaa", 0, 0, 0, 97, (765.0 * 765 + 255 * 9.0) / 768},
        {"abab", 1, std::log2(3.0) - 2.0 / 3, 1, 97.5, (2 * 508.0 * 508 + 254 * 16.0) / 1024},
    };
    for (const Case& c : cases) {
        const FileCounts counts = CountLiterally(Bytes(c.data));
        EXPECT_DOUBLE_EQ(EntropyBits(counts.bytes), c.byteEntropy) << c.data;
        EXPECT_NEAR(EntropyBits(counts.pairs), c.pairEntropy, 1e-15) << c.data;
        EXPECT_EQ(EntropyBits(counts.triples), c.tripleEntropy) << c.data;
        EXPECT_DOUBLE_EQ(MeanByte(counts.bytes), c.mean) << c.data;
        EXPECT_DOUBLE_EQ(ChiSquare(counts.bytes), c.chiSquare) << c.data;
    }
    const FileCounts abc = CountLiterally(Bytes("abcabc"));
    const FileCounts xyz = CountLiterally(Bytes("xyzxyz"));
    for (const Table table : kAllTables) {
        const Divergence self = Compare(abc.Of(table), abc.Of(table));
        EXPECT_EQ(self.jsBits, 0);
        EXPECT_EQ(self.totalVariation, 0);
        const Divergence apart = Compare(abc.Of(table), xyz.Of(table));
        EXPECT_DOUBLE_EQ(apart.jsBits, 1);
        EXPECT_DOUBLE_EQ(apart.totalVariation, 1);
    }
    // "aab" against "abb": bytes a 2/3 against 1/3.
    const Divergence ab =
        Compare(CountLiterally(Bytes("aab")).bytes, CountLiterally(Bytes("abb")).bytes);
    const double m = 0.5;
    const double js = (2.0 / 3 * std::log2(2.0 / 3 / m) + 1.0 / 3 * std::log2(1.0 / 3 / m));
    EXPECT_NEAR(ab.jsBits, js, 1e-15);
    EXPECT_DOUBLE_EQ(ab.totalVariation, 1.0 / 3);
}

// Plain counts of files of nearly one value: the dominant entry's part nearly cancels log2 of the
// positions. For n of one value and 1 of another, P = n + 1:
//   H = (log2 P + n log2(1 + 1/n)) / P = (log2 P + (1 - 1/(2n) + 1/(3n^2) - ...) / ln 2) / P,
// the series far below the long double's precision from its fourth term on for these n.
TEST(Counts, EntropyOfPlainCounts) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    for (const std::uint64_t n : {std::uint64_t{1} << 30, std::uint64_t{5} << 30, kMax - 1}) {
        const long double ln = static_cast<long double>(n);
        const long double p = ln + 1;
        const long double want = (std::log2l(p) + (1 - 1 / (2 * ln) + 1 / (3 * ln * ln)) /
                                                      std::numbers::ln2_v<long double>) /
                                 p;
        const std::uint64_t counts[] = {n, 0, 1};
        EXPECT_NEAR(EntropyBits(counts), want, want * 1e-14) << n;
        // The same through a table, where entries of small counts are grouped.
        const TableCounts table(Table::kTriple, {0, 99}, {n, 1});
        EXPECT_EQ(EntropyBits(table), EntropyBits(counts)) << n;
    }
    for (const std::uint64_t n : {std::uint64_t{3}, kMax}) {
        const std::uint64_t one[] = {0, n};
        EXPECT_EQ(EntropyBits(one), 0) << n;
    }
    const std::uint32_t even[] = {5, 5, 5, 5};
    EXPECT_EQ(EntropyBits(even), 2);
    EXPECT_EQ(EntropyBits(std::span<const std::uint64_t>()), 0);
    const std::uint64_t beyond[] = {kMax, 1};
    EXPECT_THROW(EntropyBits(beyond), std::overflow_error);
}

// Figures of random files against the plain double loops over the literal counts.
TEST(Counts, FiguresAgreeWithPlainLoops) {
    for (const int alphabet : {2, 16, 256}) {
        const FileCounts a = CountLiterally(Bytes(RandomBytes(40000, 10 + alphabet, alphabet)));
        const FileCounts b = CountLiterally(Bytes(RandomBytes(30000, 20 + alphabet, alphabet)));
        for (const Table table : kAllTables) {
            SCOPED_TRACE(std::string(TableName(table)) + " of " + std::to_string(alphabet));
            std::vector<double> pa(TableEntries(table)), pb(TableEntries(table));
            const auto fill = [](std::vector<double>& p, const TableCounts& c) {
                c.ForEach([&](std::uint32_t i, std::uint64_t k) {
                    p[i] = double(k) / double(c.Positions());
                });
            };
            fill(pa, a.Of(table));
            fill(pb, b.Of(table));
            double entropy = 0, js = 0, tv = 0;
            for (std::size_t i = 0; i < pa.size(); ++i) {
                if (pa[i] > 0) entropy -= pa[i] * std::log2(pa[i]);
                const double mid = (pa[i] + pb[i]) / 2;
                if (pa[i] > 0) js += pa[i] * std::log2(pa[i] / mid) / 2;
                if (pb[i] > 0) js += pb[i] * std::log2(pb[i] / mid) / 2;
                tv += std::fabs(pa[i] - pb[i]) / 2;
            }
            // The plain loops themselves drift by about 1e-11 over their many terms of double.
            EXPECT_NEAR(EntropyBits(a.Of(table)), entropy, 1e-10);
            const Divergence d = Compare(a.Of(table), b.Of(table));
            EXPECT_NEAR(d.jsBits, js, 1e-10);
            EXPECT_NEAR(d.totalVariation, tv, 1e-10);
            const std::vector<Difference> top = TopDifferences(a.Of(table), b.Of(table), 5);
            ASSERT_EQ(top.size(), std::min<std::size_t>(5, a.Of(table).Distinct()));
            for (std::size_t k = 0; k < top.size(); ++k) {
                const double size = std::fabs(pb[top[k].index] - pa[top[k].index]);
                EXPECT_NEAR(top[k].shareDifference, pb[top[k].index] - pa[top[k].index], 1e-15);
                for (std::size_t i = 0; i < pa.size(); ++i) {  // nothing left out ranks higher
                    if (std::fabs(pb[i] - pa[i]) > size + 1e-15) {
                        bool listed = false;
                        for (const Difference& d2 : top) listed = listed || d2.index == i;
                        EXPECT_TRUE(listed) << i;
                    }
                }
            }
        }
        double mean = 0, chi = 0;
        const double n = double(a.size), e = n / 256;
        for (std::uint32_t v = 0; v < 256; ++v) {
            const double c = double(a.bytes.At(v));
            mean += v * c / n;
            chi += (c - e) * (c - e) / e;
        }
        EXPECT_NEAR(MeanByte(a.bytes), mean, 1e-9);
        EXPECT_NEAR(ChiSquare(a.bytes), chi, chi * 1e-12);
    }
}

TEST(Counts, TopEntriesByCountThenIndex) {
    const FileCounts counts = CountLiterally(Bytes("zzyyxxw"));
    const std::vector<Entry> top = TopEntries(counts.bytes, 3);
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].index, 'x');  // three at 2: the smaller byte first
    EXPECT_EQ(top[1].index, 'y');
    EXPECT_EQ(top[2].index, 'z');
    EXPECT_EQ(top[0].count, 2u);
    EXPECT_EQ(TopEntries(counts.bytes, 100).size(), 4u);
    EXPECT_TRUE(TopEntries(counts.bytes, 0).empty());
}

// Correctly rounded: no double lies nearer to 100 * count / positions, checked in exact integers
// (m * 2^e against the quotient, for the neighbours m - 1 and m + 1 too); ties go to even.
TEST(Counts, ExactPercentIsCorrectlyRounded) {
    __extension__ using i128 = __int128;
    std::mt19937_64 rng(7);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {1, 3},
        {2, 3},
        {1, 1},
        {7, 7},
        {1, ~std::uint64_t{0}},
        {~std::uint64_t{0}, ~std::uint64_t{0}},
        {1, std::uint64_t{1} << 63},
        {3, 1u << 20}};
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t positions = rng() >> (rng() % 64);
        if (positions == 0) continue;
        cases.emplace_back(rng() % positions + 1, positions);
    }
    // r, of `bits` significant bits, is the nearest such number to the quotient.
    const auto nearest = [&](double r, int bits, std::uint64_t count, std::uint64_t positions) {
        int e = 0;
        const double f = std::frexp(r, &e);
        const auto m = static_cast<i128>(std::ldexp(f, bits));
        const int k = bits - e;  // r = m * 2^-k
        if (k <= 0) return false;
        const i128 target = i128{100} * count << k;  // below 2^118
        const auto distance = [&](i128 mm) {
            const i128 d = mm * static_cast<i128>(positions) - target;
            return d < 0 ? -d : d;
        };
        const i128 d0 = distance(m);
        if (d0 > distance(m + 1) || d0 > distance(m - 1)) return false;
        const bool tie = d0 == distance(m + 1) || d0 == distance(m - 1);
        return !tie || m % 2 == 0;
    };
    for (const auto& [count, positions] : cases) {
        ASSERT_TRUE(nearest(ExactPercent(count, positions), 53, count, positions))
            << count << "/" << positions;
        ASSERT_TRUE(nearest(ExactPercentFloat(count, positions), 24, count, positions))
            << count << "/" << positions;
    }
    EXPECT_EQ(ExactPercent(0, 5), 0.0);
    EXPECT_THROW(ExactPercent(0, 0), EZeroDivide);
    // Rounded once from the exact quotient, the float can differ from the double rounded again.
    EXPECT_EQ(ExactPercentFloat(1, 3), 33.333332F);
    EXPECT_EQ(PercentShare(3), ExactPercentFloat(1, 3));
}

}  // namespace
}  // namespace bytedist
