#pragma once
// Figures of exact counts: the entries that occur most, entropy, the byte statistics that entropy
// tools report, and how far two distributions lie apart. Sums run over up to 2^64 positions, so
// they are taken in long double with compensation; 0 log 0 counts as 0. Entropy, the divergences
// and the differences of shares are sums of terms that are never negative, each computed without
// cancellation from the exact counts: their relative error stays within a few units in the last
// place of a double for any counts whose positions fit in 64 bits.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stats/counts.h"

namespace bytedist {

struct Entry {
    std::uint32_t index = 0;
    std::uint64_t count = 0;
};

struct TableFigures {
    std::uint64_t positions = 0;
    std::size_t distinct = 0;
    double entropyBits = 0;
    std::vector<Entry> top;
};

// Positions, distinct entries, entropy and the `top` entries of one table, in one pass over it.
TableFigures Figures(const TableCounts& counts, std::size_t top);

// The n entries with the largest counts, count descending, ties by the smaller index first.
std::vector<Entry> TopEntries(const TableCounts& counts, std::size_t n);

// Shannon entropy in bits of the shares count / positions; 0 for a table without positions and
// exactly 0 for a table of one entry.
double EntropyBits(const TableCounts& counts);
// The same of plain counts, positions their sum. Throws std::overflow_error when the counts add
// up to more than 2^64 - 1.
double EntropyBits(std::span<const std::uint64_t> counts);
double EntropyBits(std::span<const std::uint32_t> counts);

// EntropyBits of many tables of up to 65536 counts that all add up to the same `positions`, for
// short blocks of a file, where a logarithm or a compensated sum per entry would cost more than
// counting the block. The parts of small counts are looked up: the same terms as EntropyBits,
// summed plainly, so within a unit or two in the last place of EntropyBits.
class EntropyOfPositions {
public:
    explicit EntropyOfPositions(std::uint64_t positions);
    std::uint64_t Positions() const { return positions_; }
    // counts must add up to Positions().
    double operator()(std::span<const std::uint32_t> counts) const;

private:
    // A part split into two doubles whose sum, taken in long double, is the part exactly: two
    // loads of a double cost less than one of a long double.
    struct Split {
        double high = 0;
        double low = 0;
        long double Whole() const { return static_cast<long double>(high) + low; }
    };

    std::uint64_t positions_;
    std::vector<Split> parts_;  // parts_[c]: the part of a count c, parts_[0] = 0
};

// The mean byte value.
double MeanByte(const TableCounts& bytes);

// Pearson's chi-square statistic of the 256 byte counts against equal counts of positions / 256.
double ChiSquare(const TableCounts& bytes);

struct Divergence {
    double jsBits = 0;          // Jensen-Shannon divergence in bits, 0 to 1
    double totalVariation = 0;  // half the sum of the absolute differences of the shares, 0 to 1
};

struct Difference {
    std::uint32_t index = 0;
    std::uint64_t countA = 0;
    std::uint64_t countB = 0;
    double shareDifference = 0;  // share in b minus share in a, as a fraction
};

// How far two tables' distributions lie apart. With `differences`, also the `top` entries whose
// shares differ most (see TopDifferences), in the same pass.
Divergence Compare(const TableCounts& a, const TableCounts& b, std::size_t top = 0,
                   std::vector<Difference>* differences = nullptr);

// The n entries whose shares differ most, by absolute difference descending, ties by the smaller
// index first.
std::vector<Difference> TopDifferences(const TableCounts& a, const TableCounts& b, std::size_t n);

}  // namespace bytedist
