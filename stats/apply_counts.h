#pragma once
// Counts applied to the tables: each entry counted k times gets k float additions of its table's
// share, as the literal loop would leave it. The tables are touched only once the whole file has
// been read and counted, and everything the application needs is allocated before the first entry
// changes, so that a failed read or a lack of memory leaves them exactly as they were.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "stats/analysed_file.h"
#include "stats/counts.h"
#include "stats/large_counting.h"
#include "stats/small_counts.h"
#include "stats/tables.h"

namespace bytedist {

// A small file, read whole and counted: its entries added one by one.
void ApplySmallCounts(PercentTables& tables, const SmallCounts& counts, const Shares& share);

// The triple counts that the lanes of `space` hold, applied to the tables with the pairs and bytes
// that follow from them; hands out the counts of all three where asked. Leaves the counters zero.
void ApplyLargeCounts(PercentTables& tables, CountingSpace& space,
                      std::array<std::uint8_t, 2> firstBytes, std::uint64_t length,
                      const Shares& share, FileCounts* counts);

// The same counts without any table to apply them to, for counting alone: triples listed in
// exactly the memory they take, pairs and bytes from them, listed by `threads` threads (the
// calling one and, with kTwo and where one can be had, a second). Leaves the counters zero.
FileCounts TakeLargeCounts(CountingSpace& space, std::array<std::uint8_t, 2> firstBytes,
                           std::uint64_t length, CountThreads threads = CountThreads::kTwo);

// The same for the triples of many files counted into the lanes one after another: each file's
// first pair given once in `firstPairs` as (pair index, files that begin with it), `length` the
// bytes of all of them.
FileCounts TakeSummedCounts(CountingSpace& space,
                            std::span<const std::pair<std::uint32_t, std::uint64_t>> firstPairs,
                            std::uint64_t length, CountThreads threads = CountThreads::kTwo);

}  // namespace bytedist
