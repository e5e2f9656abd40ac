#pragma once
// Exact counts summed over many files, for counting alone: every file is counted into the same
// counting space, and the sums are listed once, when they are taken, rather than listed for each
// file and added up entry by entry.

#include <cstdint>
#include <string>
#include <vector>

#include "stats/counts.h"
#include "stats/large_counting.h"

namespace bytedist {

class CountingSum {
public:
    // `threads` count each large file.
    explicit CountingSum(CountThreads threads = CountThreads::kTwo);

    // Counts the file at path into the sums, as CountOnly counts it: false, adding nothing, where
    // the path names no ordinary file. Throws what CountOnly throws; the sums are then as they
    // were, but where a large file failed partway through: they hold part of it and are
    // Spoiled() until cleared. std::overflow_error, adding nothing, where the bytes summed would
    // exceed 2^64 - 1.
    bool Add(const std::string& path);
    bool Spoiled() const { return spoiled_; }
    // The sums of the files added since the sums were last taken or cleared, triples listed;
    // the sums are empty again.
    FileCounts Take();
    void Clear() noexcept;

private:
    CountThreads threads_;
    BorrowedSpace space_;
    std::vector<std::uint64_t> firstPairs_;  // files that begin with each pair
    std::uint64_t size_ = 0;
    bool spoiled_ = false;
    std::vector<std::uint8_t> small_;  // a small file read whole, with room for the next
};

}  // namespace bytedist
