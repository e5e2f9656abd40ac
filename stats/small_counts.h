#pragma once
// The counts of a small file, read whole: every triple key listed, sorted and counted. Memory is
// bounded by the size of a small file, and the cost follows the file, not the 64 MiB table.

#include <cstdint>
#include <vector>

#include "stats/analysed_file.h"
#include "stats/counts.h"

namespace bytedist {

// Files up to this length are small.
inline constexpr std::uint64_t kSmallFile = std::uint64_t{1} << 20;

// Occurrences of each distinct key, keys ascending.
struct KeyCounts {
    std::vector<std::uint32_t> keys;
    std::vector<std::uint64_t> counts;
};

// Counts of a small file: its exact counts, pairs and triples listed, and tallied (so that
// whoever counts ahead does that too).
struct SmallCounts {
    FileCounts exact;
    // The largest count of each table, found while counting.
    std::uint64_t mostByte = 0;
    std::uint64_t mostPair = 0;
    std::uint64_t mostTriple = 0;
};

// Reads the whole file (of 3 bytes up to kSmallFile) and counts it. The read is reported by
// whoever takes the counts, at the file's turn.
// With `kept`, the bytes read are handed out there too.
SmallCounts CountSmall(AnalysedFile& file, std::vector<std::uint8_t>* kept = nullptr);

}  // namespace bytedist
