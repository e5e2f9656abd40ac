// Shares rounded once to float: 100 / n correctly rounded for every count, tiny to 2^64 - 1; and
// the exact percentage of a count, correctly rounded to double and to float.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "stats/share.h"

namespace bytedist {
namespace {

__extension__ using u128 = unsigned __int128;

// |100 - f * n| scaled by 2^scale, exactly; f must be a multiple of 2^-scale.
u128 Distance(float f, std::uint64_t n, int scale) {
    const u128 F = static_cast<u128>(std::ldexp(static_cast<double>(f), scale));
    const u128 hundred = u128{100} << scale;
    const u128 product = F * n;
    return product > hundred ? product - hundred : hundred - product;
}

// Checks that f is the float nearest to 100 / n, ties to even, by comparing exact distances to
// its two neighbours.
void ExpectCorrectlyRounded(float f, std::uint64_t n) {
    const float below = std::nextafter(f, 0.0f);
    const float above = std::nextafter(f, std::numeric_limits<float>::infinity());
    int e = 0;
    std::frexp(below, &e);
    const int scale = 24 - e + 1;  // the finest grid of the three values is 2^(e-25)
    const u128 d = Distance(f, n, scale);
    const u128 dBelow = Distance(below, n, scale);
    const u128 dAbove = Distance(above, n, scale);
    const bool even = (std::bit_cast<std::uint32_t>(f) & 1) == 0;
    EXPECT_TRUE(d < dBelow || (d == dBelow && even)) << "n=" << n;
    EXPECT_TRUE(d < dAbove || (d == dAbove && even)) << "n=" << n;
}

TEST(PercentShare, KnownValues) {
    EXPECT_EQ(PercentShare(3), 33.333332f);
    EXPECT_EQ(PercentShare(4), 25.0f);
    EXPECT_EQ(PercentShare(1), 100.0f);
    EXPECT_THROW(PercentShare(0), EZeroDivide);
}

TEST(PercentShare, CorrectlyRoundedOverManyCounts) {
    std::vector<std::uint64_t> counts;
    for (std::uint64_t n = 1; n <= 20000; ++n) counts.push_back(n);
    for (int bits : {24, 25, 31, 32, 33, 40, 53, 54, 63}) {
        const std::uint64_t p = std::uint64_t{1} << bits;
        for (std::uint64_t d = 0; d < 2000; ++d) {
            counts.push_back(p - d);
            counts.push_back(p + d);
        }
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200000; ++i) counts.push_back(rng() >> (rng() % 64) | 1);
    counts.push_back(std::numeric_limits<std::uint64_t>::max());
    // Counts whose quotient lies within a hair of the midpoint between two floats: rounding to
    // double first lands on the midpoint and then rounds the wrong way about half the time.
    for (std::uint64_t odd = (1u << 24) + 1; odd < (1u << 24) + 2000; odd += 2) {
        const std::uint64_t n = static_cast<std::uint64_t>((u128{100} << 75) / odd);
        counts.push_back(n);
        counts.push_back(n + 1);
    }
    int viaDoubleDiffers = 0;
    for (std::uint64_t n : counts) {
        const float f = PercentShare(n);
        ExpectCorrectlyRounded(f, n);
        if (f != static_cast<float>(100.0 / static_cast<double>(n))) ++viaDoubleDiffers;
    }
    // Rounding through double first is not the same thing; this set contains such counts.
    EXPECT_GT(viaDoubleDiffers, 0);
}

// Correctly rounded: no double lies nearer to 100 * count / positions, checked in exact integers
// (m * 2^e against the quotient, for the neighbours m - 1 and m + 1 too); ties go to even.
TEST(ExactPercent, IsCorrectlyRounded) {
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
