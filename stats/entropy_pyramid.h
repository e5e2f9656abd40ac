#pragma once
// The lowest and highest entropy of any run of blocks of a file's profile, in memory bounded
// whatever the file's size. The blocks are gathered into cells of `blocksPerCell` (a power of
// two, 1 while the file has few enough blocks); each level above holds the lowest and highest of
// two cells of the level below. A range's answer combines O(log cells) cells, so a view of a
// thousand columns is answered in microseconds, however large the file.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bytedist {

struct EntropyRange {
    float low = 9.0f;  // above high: no block in the range
    float high = -1.0f;
    bool Empty() const { return high < low; }
};

class EntropyPyramid {
public:
    // Cells at the lowest level: 8 bytes each, and as many again in the levels above, so a
    // pyramid keeps at most 16 MiB.
    static constexpr std::uint64_t kMaxCells = std::uint64_t{1} << 20;

    // For a profile of `blocks` blocks; maxCells (1 or more) bounds the cells of the lowest level.
    explicit EntropyPyramid(std::uint64_t blocks, std::uint64_t maxCells = kMaxCells);

    // The entropy of the next block, in order; blocks beyond `blocks` are ignored.
    void Add(double entropyBits);
    // Builds the levels above the lowest; call once every block is added.
    void Finish();

    std::uint64_t Blocks() const { return blocks_; }
    std::uint64_t Added() const { return added_; }
    std::uint64_t BlocksPerCell() const { return perCell_; }
    // Bytes the pyramid holds.
    std::size_t Bytes() const;

    // The lowest and highest entropy of the blocks first .. end - 1 that were added, widened to
    // whole cells when a cell holds several blocks. Empty when none lies in the range.
    EntropyRange Of(std::uint64_t first, std::uint64_t end) const;

private:
    std::uint64_t blocks_;
    std::uint64_t perCell_ = 1;
    std::uint64_t added_ = 0;
    std::vector<std::vector<EntropyRange>> levels_;  // [0] the lowest
};

// The reference: Of by a plain loop over every block's entropy.
EntropyRange EntropyRangeLiteral(const std::vector<double>& entropies, std::uint64_t first,
                                 std::uint64_t end);

}  // namespace bytedist
