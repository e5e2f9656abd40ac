// The pyramid of a profile's lowest and highest entropies against a plain loop over the blocks,
// for fine and coarse cells, and its bound on memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "stats/entropy_pyramid.h"

namespace bytedist {
namespace {

// Checks range queries on a pyramid of lowest and highest entropies against a plain loop over the
// same values. Each shape gives a block count, a limit on cells and the blocks one cell must then
// cover. Entropies go in one by one in block order, Finish follows, and only then are ranges asked
// for. A last test checks the size for a huge file without adding a value.
struct Shape {
    std::uint64_t blocks;
    std::uint64_t maxCells;
    std::uint64_t perCell;  // expected
};

class EntropyPyramidTest : public testing::TestWithParam<Shape> {};

TEST_P(EntropyPyramidTest, AnyRangeEqualsThePlainLoopOverItsWholeCells) {
    const Shape shape = GetParam();
    std::mt19937_64 random(shape.blocks * 31 + shape.maxCells);
    std::uniform_real_distribution<double> bits(0.0, 8.0);
    std::vector<double> entropies(shape.blocks);
    EntropyPyramid pyramid(shape.blocks, shape.maxCells);
    for (double& e : entropies) {
        e = bits(random);
        pyramid.Add(e);
    }
    pyramid.Finish();
    ASSERT_EQ(pyramid.BlocksPerCell(), shape.perCell);

    const std::uint64_t p = shape.perCell;
    // Bounds run to two past the last block, so some ranges reach or lie wholly beyond the data.
    std::uniform_int_distribution<std::uint64_t> at(0, shape.blocks + 2);
    for (int i = 0; i < 2000; ++i) {
        std::uint64_t first = at(random);
        std::uint64_t end = at(random);
        if (first > end) std::swap(first, end);
        const EntropyRange got = pyramid.Of(first, end);
        // Coarse cells cannot be split, so the expected range is widened outwards to whole cells:
        // with 32 blocks per cell, 40..70 becomes 32..96. Emptiness is decided before widening, or
        // 40..40 would turn into 32..64.
        const EntropyRange want =
            first >= std::min(end, shape.blocks)
                ? EntropyRange{}
                : EntropyRangeLiteral(entropies, first / p * p, (end + p - 1) / p * p);
        ASSERT_EQ(got.Empty(), want.Empty()) << first << ".." << end;
        if (!want.Empty()) {
            // Exact equality holds because a lowest or highest value is one of the inputs, not a
            // computed sum.
            ASSERT_EQ(got.low, want.low) << first << ".." << end;
            ASSERT_EQ(got.high, want.high) << first << ".." << end;
        }
    }
    EXPECT_TRUE(pyramid.Of(0, shape.blocks).low ==
                EntropyRangeLiteral(entropies, 0, shape.blocks).low);
}

// 1025 blocks in 64 cells need more than 16 per cell, hence 32; 5000 in 7 need over 714, hence
// 1024.
INSTANTIATE_TEST_SUITE_P(Shapes, EntropyPyramidTest,
                         testing::Values(Shape{1, 16, 1}, Shape{2, 16, 1}, Shape{7, 16, 1},
                                         Shape{1000, 4096, 1}, Shape{1025, 64, 32},
                                         Shape{5000, 7, 1024}));

TEST(EntropyPyramid, MemoryStaysBoundedForAHugeFile) {
    // 5 GiB in blocks of 256 bytes: twenty million blocks.
    const std::uint64_t blocks = (std::uint64_t{5} << 30) / 256;
    EntropyPyramid pyramid(blocks);
    pyramid.Finish();
    // 20,971,520 blocks at 32 per cell make 655,360 cells.
    EXPECT_EQ(pyramid.BlocksPerCell(), 32U);
    EXPECT_LE(pyramid.Bytes(), std::size_t{16} << 20);
    EXPECT_TRUE(pyramid.Of(0, blocks).Empty());  // nothing added yet
}

}  // namespace
}  // namespace bytedist
