/*
 * Answers lowest and highest entropy queries over runs of blocks from a tree of ranges. Add fills
 * the lowest level in block order, Finish halves it level by level up to one cell, and Of climbs
 * those levels. Blocks added after Finish stay out of the upper levels until Finish runs again.
 */
#include "stats/entropy_pyramid.h"

#include <algorithm>

namespace bytedist {

namespace {

// An empty range (9, -1) leaves the other unchanged, as entropies lie in 0 to 8.
void Widen(EntropyRange& range, const EntropyRange& other) {
    range.low = std::min(range.low, other.low);
    range.high = std::max(range.high, other.high);
}

}  // namespace

EntropyPyramid::EntropyPyramid(std::uint64_t blocks, std::uint64_t maxCells) : blocks_(blocks) {
    // The doubling below never gets under one cell. For 5,000,000 blocks and 1,048,576 cells it
    // stops at 8 blocks per cell, 625,000 cells.
    maxCells = std::max<std::uint64_t>(maxCells, 1);
    while ((blocks_ + perCell_ - 1) / perCell_ > maxCells) perCell_ *= 2;
    levels_.emplace_back(static_cast<std::size_t>((blocks_ + perCell_ - 1) / perCell_));
}

void EntropyPyramid::Add(double entropyBits) {
    if (added_ >= blocks_) return;
    const auto e = static_cast<float>(entropyBits);
    EntropyRange& cell = levels_[0][static_cast<std::size_t>(added_ / perCell_)];
    cell.low = std::min(cell.low, e);
    cell.high = std::max(cell.high, e);
    ++added_;
}

void EntropyPyramid::Finish() {
    levels_.resize(1);
    while (levels_.back().size() > 1) {
        const std::vector<EntropyRange>& below = levels_.back();
        std::vector<EntropyRange> level((below.size() + 1) / 2);
        // With an odd count the last parent has one child: 5 cells give 3, then 2, then 1.
        for (std::size_t i = 0; i < below.size(); ++i) Widen(level[i / 2], below[i]);
        // Comes last, since growing levels_ may invalidate `below`.
        levels_.push_back(std::move(level));
    }
}

std::size_t EntropyPyramid::Bytes() const {
    std::size_t cells = 0;
    for (const auto& level : levels_) cells += level.size();
    return cells * sizeof(EntropyRange);
}

EntropyRange EntropyPyramid::Of(std::uint64_t first, std::uint64_t end) const {
    EntropyRange range;
    // Keeps b within the lowest level and the rounding up from overflowing.
    end = std::min(end, added_);
    if (first >= end) return range;
    // The cells that hold the blocks, then up the levels as a segment tree is walked: an odd
    // left edge or an odd right end takes its own cell, the rest are covered by their parents.
    std::uint64_t a = first / perCell_;
    // With 4 blocks per cell, blocks 5 to 9 give cells 1 and 2, so blocks 4 to 11 answer.
    std::uint64_t b = (end + perCell_ - 1) / perCell_;
    for (std::size_t l = 0; a < b && l < levels_.size(); ++l, a /= 2, b /= 2) {
        const std::vector<EntropyRange>& level = levels_[l];
        if (a % 2 == 1) Widen(range, level[static_cast<std::size_t>(a++)]);
        if (b % 2 == 1) Widen(range, level[static_cast<std::size_t>(--b)]);
        // Matters before Finish, when the lowest level stands alone; a single top cell is already
        // taken as an odd end.
        if (l + 1 == levels_.size())  // no parents: take what is left here
            for (; a < b; ++a) Widen(range, level[static_cast<std::size_t>(a)]);
    }
    return range;
}

EntropyRange EntropyRangeLiteral(const std::vector<double>& entropies, std::uint64_t first,
                                 std::uint64_t end) {
    EntropyRange range;
    for (std::uint64_t i = first; i < std::min<std::uint64_t>(end, entropies.size()); ++i) {
        // Narrowed to float as in Add, so both round alike.
        range.low = std::min(range.low, static_cast<float>(entropies[i]));
        range.high = std::max(range.high, static_cast<float>(entropies[i]));
    }
    return range;
}

}  // namespace bytedist
