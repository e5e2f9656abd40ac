// The figures of exact counts: entropy, mean, chi-square, divergences and the top entries agree
// with hand values and with straightforward double loops.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "stats/counts.h"
#include "stats/figures.h"
#include "tests/support/bytes.h"

namespace bytedist {
namespace {

using test_support::RandomBytes;

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Figures, HandValues) {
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
TEST(Figures, EntropyOfPlainCounts) {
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
TEST(Figures, FiguresAgreeWithPlainLoops) {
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

TEST(Figures, TopEntriesByCountThenIndex) {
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

}  // namespace
}  // namespace bytedist
