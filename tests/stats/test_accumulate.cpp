// k float additions of one share in closed form, against the literal loop.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "stats/accumulate.h"
#include "stats/share.h"

namespace bytedist {
namespace {

struct RepeatCase {
    float start;
    float share;
    std::uint64_t count;
};

void ExpectSameAsLiteral(const RepeatCase& c) {
    const float fast = AddRepeated(c.start, c.share, c.count);
    const float literal = AddRepeatedLiteral(c.start, c.share, c.count);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(literal))
        << "start=" << c.start << " share=" << c.share << " count=" << c.count << " fast=" << fast
        << " literal=" << literal;
}

TEST(AddRepeated, KnownSaturation) {
    // A file of n equal bytes: the entry of that byte after n additions of 100 / n.
    EXPECT_EQ(AddRepeated(0.0f, PercentShare(1000000), 1000000), 99.32731f);
    EXPECT_EQ(AddRepeated(0.0f, PercentShare(999999), 999999), 99.32721f);
    EXPECT_EQ(AddRepeated(0.0f, PercentShare(999998), 999998), 99.32711f);
    EXPECT_EQ(AddRepeated(0.0f, PercentShare(10000000), 10000000), 93.66509f);
    EXPECT_EQ(AddRepeated(0.0f, PercentShare(3), 3), 100.0f);
}

TEST(AddRepeated, EdgeCasesEqualLiteral) {
    const float u1 = std::ldexp(1.0f, -23);  // ulp of 1.0
    const float inf = std::numeric_limits<float>::infinity();
    const RepeatCase cases[] = {
        {0.0f, 33.333332f, 3},
        {-0.0f, 1.0f, 5},
        {1.0f, 1.5f * u1, 1000},  // tie on every step, x odd after the first
        {1.0f + u1, 1.5f * u1, 1000},
        {1.0f, 2.5f * u1, 100000},   // tie, floor even
        {1.0f, 0.5f * u1, 50},       // exactly half an ulp: stays put (ties to even)
        {1.0f + u1, 0.5f * u1, 50},  // half an ulp from an odd value: one step up, then stays
        {1.0f, 0.49f * u1, 50},
        {2.0f - u1, u1, 10},       // crosses into the next binade at once
        {1e-40f, 1e-41f, 100000},  // subnormal start and share
        {1e-40f, 1e-30f, 100000},
        {3e38f, 1e30f, 1000},  // near the top of the range
        {-1.0f, 0.25f, 20},    // negative start: the literal fallback
        {-1e10f, 1.0f, 1000},  // stays put at once
        {inf, 1.0f, 10},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f, 10},
        {5.0f, 0.0f, 10},  // degenerate shares
        {5.0f, -1.0f, 10},
        {0.0f, 0.1f, 0},
    };
    for (const RepeatCase& c : cases) ExpectSameAsLiteral(c);
}

TEST(AddRepeated, RandomCasesEqualLiteral) {
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<float> startValue(0.0f, 200.0f);
    for (int i = 0; i < 4000; ++i) {
        RepeatCase c{};
        switch (i % 4) {
            case 0:
                c.start = 0.0f;
                break;
            case 1:
                c.start = startValue(rng);
                break;
            case 2:
                c.start =
                    std::ldexp(static_cast<float>(rng() % 1000), -static_cast<int>(rng() % 40));
                break;
            default:
                c.start = std::bit_cast<float>(static_cast<std::uint32_t>(rng() % 0x7F000000));
                break;
        }
        if (i % 3 == 0) {
            c.share = PercentShare(rng() % 100000000 + 1);
        } else {
            // Shares of few significant bits hit ties against many grids.
            c.share = std::ldexp(static_cast<float>(rng() % 64 + 1) * 0.5f,
                                 -static_cast<int>(rng() % 30));
        }
        c.count = (i % 10 == 0) ? rng() % 3000000 : rng() % 3000;
        ExpectSameAsLiteral(c);
    }
}

TEST(ZeroStartSums, MatchesClosedFormAcrossTheCacheLimit) {
    const float share = PercentShare(123457);
    ZeroStartSums sums(share);
    for (std::uint64_t k :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{77}, ZeroStartSums::kCached - 1,
          ZeroStartSums::kCached, std::uint64_t{123457}, std::uint64_t{3}}) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(sums(k)),
                  std::bit_cast<std::uint32_t>(AddRepeatedLiteral(0.0f, share, k)))
            << k;
    }
}

}  // namespace
}  // namespace bytedist
