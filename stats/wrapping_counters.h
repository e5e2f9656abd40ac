#pragma once
// Counters of the 16,777,216 triples that take the least cache while they count, and still give
// exact counts for files of any length.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "stats/huge_array.h"

namespace bytedist {

// When WrappingCounters sums and folds its wraps. An executable of 64 MiB has about 26,000
// triples that wrap, well below the default for folding.
struct WrapLimits {
    std::size_t sumFrom = std::size_t{1} << 16;   // listed wraps
    std::size_t foldFrom = std::size_t{1} << 16;  // triples named by the sums
};

// 8-bit counters. A counter wraps to 0 every 256 counts, and each wrap is listed. The list is
// sorted and summed per triple now and then; should the sums name very many triples (a long file
// of very varied bytes), they are folded into 16-bit carry counters, whose own wraps (every 2^24
// counts of one triple) are listed in turn. A triple's count is its counter, plus 256 for every
// wrap and carry, plus 2^24 for every carry wrap: exact for files of any length, in bounded
// memory. The check for a wrap is a branch that is rarely taken. The carry counters take small
// pages, and memory only where they are written.
class WrappingCounters {
public:
    static constexpr std::uint64_t kWrap = 256;
    static constexpr std::uint64_t kCarryWrap = std::uint64_t{1} << 24;

    using Limits = WrapLimits;

    explicit WrappingCounters(Limits limits = {});

    void Add(std::uint32_t key) {
        if (++counts_[key] == 0) [[unlikely]]
            wrapped_.push_back(key);
    }
    // The same as `times` calls of Add(key): a run of one value adds its triples at once. The wraps
    // it makes are listed as one entry.
    void AddMany(std::uint32_t key, std::uint64_t times) {
        const std::uint64_t sum = counts_[key] + times;
        counts_[key] = static_cast<std::uint8_t>(sum);
        if (sum >= kWrap) bulk_.emplace_back(key, sum / kWrap);
    }
    // Asks for the counter of a key that is about to be added, without waiting for it.
    void Prefetch(std::uint32_t key) const { __builtin_prefetch(counts_.data() + key, 1); }
    // Sums and folds the wraps where the limits say so; called between blocks of counting.
    void SumIfLong();

    // For the pass that reads the counts in full and zeroes the counters behind it: the counters,
    // the carry counters or null when none was used, and the wraps, summed and not, appended as
    // (index, the count they stand for).
    std::uint8_t* Counts() { return counts_.data(); }
    std::uint16_t* Carries() { return carriesUsed_ ? carries_.data() : nullptr; }
    const std::uint8_t* Counts() const { return counts_.data(); }
    const std::uint16_t* Carries() const { return carriesUsed_ ? carries_.data() : nullptr; }
    void ListWraps(std::vector<std::pair<std::uint32_t, std::uint64_t>>& into) const;
    // Once the pass has zeroed the counters and carry counters: forgets the wraps.
    void Forget() noexcept;
    // Zeroes everything: for counts that are not wanted.
    void Clear() noexcept;

private:
    Limits limits_;
    HugeArray<std::uint8_t> counts_;
    HugeArray<std::uint16_t> carries_;
    bool carriesUsed_ = false;
    std::vector<std::uint32_t> wrapped_;                           // since the last sum
    std::vector<std::pair<std::uint32_t, std::uint64_t>> bulk_;    // (index, wraps), since then
    std::vector<std::pair<std::uint32_t, std::uint64_t>> summed_;  // (index, wraps), ascending
    std::vector<std::pair<std::uint32_t, std::uint64_t>> merged_;  // room for the next sum
    std::vector<std::uint32_t> carried_;
};

}  // namespace bytedist
