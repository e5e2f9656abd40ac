// The pair map: its colour index against the straight formula, black exactly at zero, the order
// of colours, the difference map's exact signs, and the cells' geometry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "diagram/pair_map.h"
#include "stats/counts.h"

namespace bytedist {
namespace {

// The pairs of a text, counted one by one and handed over as a table is.
std::vector<std::uint64_t> PairsOf(const std::string& text) {
    std::vector<std::uint64_t> dense(kPairMapCells, 0);
    for (std::size_t i = 1; i < text.size(); ++i)
        ++dense[static_cast<unsigned char>(text[i - 1]) * std::size_t{256} +
                static_cast<unsigned char>(text[i])];
    return DensePairs(TableCounts(Table::kPair, dense));
}

std::size_t Pair(unsigned char a, unsigned char b) { return a * std::size_t{256} + b; }

int Grey(TColor c) {
    return static_cast<int>(
        std::lround(0.299 * (c >> 16) + 0.587 * ((c >> 8) & 0xFF) + 0.114 * (c & 0xFF)));
}

TEST(PairMap, AbabHasTwoCellsTheCommonerOneLightest) {
    const std::vector<std::uint64_t> pairs = PairsOf("abab");
    const PairMapScale scale(LargestPairCount(std::vector<std::vector<std::uint64_t>>{pairs}));
    const std::vector<TColor> colours = PairMapColours(pairs, scale);
    EXPECT_EQ(colours[Pair('a', 'b')], kViridis[255]);  // twice
    EXPECT_EQ(colours[Pair('b', 'a')], kViridis[0]);    // once: the darkest colour, not black
    EXPECT_NE(kViridis[0], kPairMapZero);
    EXPECT_EQ(std::count(colours.begin(), colours.end(), kPairMapZero), 65536 - 2);
}

TEST(PairMap, EveryPairOnceLeavesNoCellBlack) {
    // A de Bruijn sequence of order 2 over 256 symbols (the Lyndon words 0, 0 1, 0 2, ..., 1,
    // 1 2, ... in order), its first byte repeated at the end: 65,537 bytes holding each of the
    // 65,536 pairs exactly once.
    std::string text;
    text.reserve(65537);
    for (int a = 0; a < 256; ++a) {
        text += static_cast<char>(a);
        for (int b = a + 1; b < 256; ++b) {
            text += static_cast<char>(a);
            text += static_cast<char>(b);
        }
    }
    std::vector<std::uint64_t> pairs = PairsOf(text + text.front());
    std::set<std::uint64_t> counts(pairs.begin(), pairs.end());
    ASSERT_EQ(counts, (std::set<std::uint64_t>{1}));
    const PairMapScale scale(1);
    const std::vector<TColor> colours = PairMapColours(pairs, scale);
    EXPECT_EQ(std::count(colours.begin(), colours.end(), kViridis[255]), 65536);
}

TEST(PairMap, IndexAtTiesAndLargeCountsIsExact) {
    struct Case {
        std::uint64_t count, largest;
        int index;
    };
    const std::uint64_t root = 3037000499;  // root * root < 2^63
    const std::vector<Case> cases = {
        {1, 1, 255},
        {1, 2, 0},
        {2, 2, 255},
        {2, 4, 128},    // 127.5 exactly: halves go up
        {3, 9, 128},    // the same tie
        {2, 64, 43},    // 42.5 exactly
        {32, 64, 213},  // 212.5 exactly
        {8, 1024, 77},  // 76.5 exactly
        {1, 18446744073709551615u, 0},
        {18446744073709551615u, 18446744073709551615u, 255},
        {std::uint64_t{1} << 31, std::uint64_t{1} << 62, 128},  // a tie among large counts
        {(std::uint64_t{1} << 31) - 1, std::uint64_t{1} << 62, 127},
        {root, root * root, 128},
        {root - 1, root * root, 127},
        {std::uint64_t{1} << 32, 18446744073709551615u, 128},  // 127.5 + 4e-18: above the half
        {(std::uint64_t{1} << 32) - 1, 18446744073709551615u, 127},
    };
    for (const Case& c : cases) {
        const PairMapScale scale(c.largest);
        EXPECT_EQ(scale.Index(c.count), c.index) << c.count << " of " << c.largest;
    }
}

// Counts of pairs that range from 1 to over ten thousand: bytes drawn from a steep
// geometric distribution.
std::vector<std::uint64_t> SkewedPairs(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::geometric_distribution<int> value(0.08);
    std::string text(1 << 21, '\0');
    for (char& c : text) c = static_cast<char>(std::min(value(rng), 255));
    return PairsOf(text);
}

TEST(PairMap, IndexEqualsTheStraightFormulaForEveryTwoCountsOfARandomFile) {
    const std::vector<std::uint64_t> pairs = SkewedPairs(28);
    std::set<std::uint64_t> distinct(pairs.begin(), pairs.end());
    distinct.erase(0);
    const std::vector<std::uint64_t> counts(distinct.begin(), distinct.end());
    ASSERT_GT(counts.size(), 500u);
    ASSERT_GT(counts.back(), 10000u);
    int ties = 0;
    for (const std::uint64_t m : counts) {
        const PairMapScale scale(m);
        int previous = 0;
        for (const std::uint64_t c : counts) {
            if (c > m) break;
            const int index = scale.Index(c);
            ASSERT_GE(index, previous) << c << " of " << m;  // never lower for a larger count
            previous = index;
            const double straight =
                255.0 * std::log(static_cast<double>(c)) / std::log(static_cast<double>(m));
            // Where the formula lands on a half within floating error, the exact index is the
            // upper one; the straight formula may fall on either side.
            if (std::abs(straight - std::floor(straight) - 0.5) < 1e-9) {
                ++ties;
                EXPECT_EQ(index, static_cast<int>(std::floor(straight)) + 1) << c << " of " << m;
                continue;
            }
            ASSERT_EQ(index, PairMapIndexLiterally(c, m)) << c << " of " << m;
        }
        EXPECT_EQ(scale.Index(m), 255);
    }
    EXPECT_GT(ties, 0);  // among so many counts, some are c and c^2
}

TEST(PairMap, LighterColoursMeanMoreOccurrencesAlsoInGrey) {
    for (std::size_t i = 1; i < kViridis.size(); ++i)
        EXPECT_GE(Grey(kViridis[i]), Grey(kViridis[i - 1])) << i;
    EXPECT_GT(Grey(kViridis[0]), Grey(kPairMapZero));
    // The colours of one map follow its counts: a cell with more occurrences is never darker.
    const std::vector<std::uint64_t> pairs = SkewedPairs(5);
    const std::vector<TColor> colours = PairMapColours(
        pairs, PairMapScale(LargestPairCount(std::vector<std::vector<std::uint64_t>>{pairs})));
    std::vector<std::size_t> order(pairs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return pairs[x] < pairs[y]; });
    for (std::size_t i = 1; i < order.size(); ++i) {
        EXPECT_EQ(colours[order[i]] == kPairMapZero, pairs[order[i]] == 0);
        ASSERT_GE(Grey(colours[order[i]]), Grey(colours[order[i - 1]]));
    }
}

TEST(PairDiffMap, SignsAndTheExactZeroFollowTheIntegerShares) {
    struct Case {
        const char* name;
        std::uint64_t na, ta, nb, tb;
        int order;
    };
    const std::uint64_t h = std::uint64_t{1} << 62;
    const std::vector<Case> cases = {
        {"equal shares, different counts", 1, 4, 2, 8, 0},
        {"a more", 3, 4, 1, 4, -1},
        {"b more", 1, 4, 3, 4, 1},
        {"neither has it", 0, 4, 0, 8, 0},
        // Both shares are 1/2 to within 2^-64, which a double cannot tell apart.
        {"b more by a hair", h, 2 * h + 1, h + 1, 2 * h + 3, 1},
        {"a more by a hair", h + 1, 2 * h + 1, h + 2, 2 * h + 3, -1},
        {"a has no positions", 0, 0, 1, 2, 1},
        {"neither has positions", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ShareOrder(c.na, c.ta, c.nb, c.tb), c.order) << c.name;

    // Two maps: "abab" against itself twice over (equal shares everywhere but one cell) and
    // against a file where ba is commoner.
    const std::vector<std::uint64_t> a = PairsOf("ababab");           // ab 3, ba 2
    const std::vector<std::uint64_t> same = PairsOf("abababababab");  // ab 6, ba 5: not equal
    const std::vector<std::uint64_t> twice = [&] {
        std::vector<std::uint64_t> t = a;
        for (std::uint64_t& n : t) n *= 2;
        return t;
    }();
    const std::vector<TColor> equal = PairDiffColours(a, twice);
    EXPECT_EQ(std::count(equal.begin(), equal.end(), kPairMapZero), 65536);

    std::vector<std::uint64_t> b = a;
    b[Pair('b', 'a')] = 7;  // ab 3, ba 7: b has less ab and more ba
    b[Pair('c', 'c')] = 2;  // only b
    const std::vector<TColor> diff = PairDiffColours(a, b);
    // ba: 2/5 against 7/12, d = +11/60, the largest |d|; ab: 3/5 against 3/12, d = -21/60; cc: 0
    // against 10/60.
    EXPECT_EQ(diff[Pair('a', 'b')], DiffLevelColour(kFirstMoreHue, 255));
    EXPECT_EQ(diff[Pair('b', 'a')], DiffLevelColour(kSecondMoreHue, 134));  // 255 * 11 / 21
    EXPECT_EQ(diff[Pair('c', 'c')], DiffLevelColour(kSecondMoreHue, 121));  // 255 * 10 / 21
    EXPECT_EQ(std::count(diff.begin(), diff.end(), kPairMapZero), 65536 - 3);
    EXPECT_NE(PairDiffColours(a, same)[Pair('a', 'b')], kPairMapZero);
    for (const TColor hue : {kFirstMoreHue, kSecondMoreHue}) {
        EXPECT_NE(DiffLevelColour(hue, 1), kPairMapZero);
        EXPECT_EQ(DiffLevelColour(hue, 255), hue);
        EXPECT_LT(Grey(DiffLevelColour(hue, 100)), Grey(DiffLevelColour(hue, 200)));
    }
}

TEST(PairMap, CellsAreSquaresAtTheirRowAndColumn) {
    std::vector<TColor> colours(kPairMapCells, 0);
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<TColor>(i * 7 + 1);
    for (const int cell : {1, 3}) {
        const int side = 256 * cell;
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(side) * side * 3);
        PairMapRgb(colours, cell, rgb);
        TBitmap bitmap;
        bitmap.SetSize(side + 10, side + 5);
        PaintPairMap(bitmap, 10, 5, cell, colours);
        for (const auto& [a, b] : {std::pair{0, 0}, {0, 255}, {255, 0}, {0x4d, 0x5a}, {255, 255}}) {
            const TColor want =
                colours[Pair(static_cast<unsigned char>(a), static_cast<unsigned char>(b))];
            for (int dy = 0; dy < cell; ++dy) {
                for (int dx = 0; dx < cell; ++dx) {
                    const int x = b * cell + dx;
                    const int y = a * cell + dy;
                    EXPECT_EQ(bitmap.Pixel(10 + x, 5 + y), want);
                    const std::size_t at = (static_cast<std::size_t>(y) * side + x) * 3;
                    EXPECT_EQ((TColor{rgb[at]} << 16) | (TColor{rgb[at + 1]} << 8) | rgb[at + 2],
                              want);
                }
            }
        }
        EXPECT_EQ(bitmap.Pixel(9, 5), 0u);  // left of the map: untouched
    }
}

}  // namespace
}  // namespace bytedist
