#pragma once
// The two ways a block of a large file has its triples counted, and the choice between them.
// Used by the analysis; declared here so that each way can be checked on its own.

#include <cstddef>
#include <cstdint>
#include <span>

#include "stats/wrapping_counters.h"

namespace bytedist {

// Counts the triples ending at data[from .. to) one by one into the counters; data[from - 2] and
// data[from - 1] must exist. The counters of the triples some way ahead are asked for while these
// are counted, so that misses overlap rather than wait in turn.
void CountDirect(const std::uint8_t* data, std::size_t from, std::size_t to,
                 WrappingCounters& counters);

// The same count for blocks of many distinct triples, whose counters straight counting would
// reach all over their 16 MiB: the triples are first sorted into 256 buckets by their first byte
// (two bytes each), and each bucket is then counted into its own 64 KiB of counters. The buckets
// share `buckets` evenly; BucketSpace tells how much a block needs. Triples beyond their bucket's
// room are counted straight, so any size gives exact counts.
void CountBucketed(const std::uint8_t* data, std::size_t from, std::size_t to,
                   WrappingCounters& counters, std::span<std::uint16_t> buckets);

// Bucket space for blocks of up to `triples` triples: each bucket gets a sixteenth more than its
// share, in whole cache lines. Random bytes fill a bucket to its share give or take 1.6 % (one
// standard deviation for 1 MiB), so that they overflow one almost never. The buckets lie an odd
// number of lines apart, so that the lines being filled, one a bucket, spread over the sets of
// the first-level cache rather than crowd into a few of them.
constexpr std::size_t BucketSpace(std::size_t triples) {
    constexpr std::size_t kLine = 32;  // entries
    const std::size_t lines = (triples / 256 + triples / 4096 + kLine - 1) / kLine;
    return 256 * kLine * (lines | 1);
}

// Counts the triples ending at data[from .. to) as CountDirect does, data[from - 2] and
// data[from - 1] existing, and chooses the way for each stretch: a stretch of one value at least
// kRunLine long has its triples, all alike, added at once; what lies between is counted through
// buckets where ManyDistinct says so, else straight. `buckets` as for CountBucketed.
void CountBlock(const std::uint8_t* data, std::size_t from, std::size_t to,
                WrappingCounters& counters, std::span<std::uint16_t> buckets);

// Runs of one value are looked for a line of this many bytes at a time, before the bytes are
// counted one by one.
inline constexpr std::size_t kRunLine = 64;

// Whether the triples ending at data[from .. to) are nearly all distinct (random or compressed
// data), by a sample of 4,096 of them: such blocks are counted through buckets, others straight.
bool ManyDistinct(const std::uint8_t* data, std::size_t from, std::size_t to);

}  // namespace bytedist
