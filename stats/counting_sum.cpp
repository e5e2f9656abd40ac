/*
 * Sums many files in one borrowed counting space. Add reads a small file whole into a reused
 * buffer or hands a large one to CountLargeFile, and updates the first pairs and the byte total
 * only once the counting has succeeded. Take turns the space, first pairs and total into one
 * FileCounts.
 */
#include "stats/counting_sum.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "stats/analysed_file.h"
#include "stats/apply_counts.h"
#include "stats/small_counts.h"
#include "stats/tables.h"
#include "stats/triple_counting.h"

namespace bytedist {

CountingSum::CountingSum(CountThreads threads) : threads_(threads), firstPairs_(kPairEntries) {}

bool CountingSum::Add(const std::string& path) {
    std::optional<AnalysedFile> file = AnalysedFile::Open(path);
    if (!file) return false;
    const std::uint64_t length = file->Length();
    std::uint64_t size = 0;
    if (__builtin_add_overflow(size_, length, &size))
        throw std::overflow_error("counts add up to more than 2^64 - 1");
    std::array<std::uint8_t, 2> first{};
    if (length <= kSmallFile) {
        SharesFor(*file);  // too short: fails before anything is read
        const auto n = static_cast<std::size_t>(length);
        small_.resize(n);
        file->ReadExactly(small_);
        // Read whole before any counter changes: a failed read adds nothing.
        Lane& lane = (*space_).lanes[0];
        lane.used = true;
        // Counting starts at index 2, the first byte that ends a triple; the file's opening pair
        // goes into firstPairs_ instead, for Take to pass on.
        CountBlock(small_.data(), 2, n, lane.counters, lane.buckets.span());
        lane.counters.SumIfLong();
        first = {small_[0], small_[1]};
    } else {
        // Set before the call so that an exception leaves it true: the space may then hold part of
        // a file that size_ and firstPairs_ know nothing of.
        spoiled_ = true;
        first = CountLargeFile(*file, *space_, {}, {}, {}, kCountBlock, threads_);
        spoiled_ = false;
    }
    ++firstPairs_[std::uint32_t{first[0]} << 8 | first[1]];
    size_ = size;
    return true;
}

FileCounts CountingSum::Take() {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> firstPairs;
    for (std::uint32_t p = 0; p < kPairEntries; ++p)
        if (firstPairs_[p] != 0) firstPairs.emplace_back(p, firstPairs_[p]);
    FileCounts sums = TakeSummedCounts(*space_, firstPairs, size_, threads_);
    std::fill(firstPairs_.begin(), firstPairs_.end(), std::uint64_t{0});
    size_ = 0;
    return sums;
}

void CountingSum::Clear() noexcept {
    (*space_).Clear();
    std::fill(firstPairs_.begin(), firstPairs_.end(), std::uint64_t{0});
    size_ = 0;
    spoiled_ = false;
}

}  // namespace bytedist
