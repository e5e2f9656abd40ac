#pragma once
// Large files: the triples are counted block by block into 8-bit counters by two threads, each
// reading and counting whole blocks of its own, so that one reads while the other counts. The
// counting spaces are pooled for the life of the process.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>

#include "stats/analysed_file.h"
#include "stats/huge_array.h"
#include "stats/triple_counting.h"
#include "stats/wrapping_counters.h"

namespace bytedist {

// Threads that count one large file: two where a core is free for the second, one where every
// core already has a thread of its own to run (a process per core, each counting files).
enum class CountThreads { kOne, kTwo };

// A block is 1 MiB: its bucket space (a little over 1M 16-bit entries) stays in a core's
// second-level cache while its triples are sorted by first byte.
inline constexpr std::size_t kCountBlock = std::size_t{1} << 20;

// What one counting thread works in: its counters, one block with the two bytes before it, and
// the block's bucket space. The block's own bytes begin a page of `room`, so that a read copies
// whole pages of the file onto whole pages: a tenth faster than two bytes off, and a block of one
// value is read in little more than that copy. A lane stays where it was made: `block` points
// into it.
struct Lane {
    static constexpr std::size_t kPage = 4096;

    Lane() = default;
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    WrappingCounters counters;
    HugeArray<std::uint8_t> room{kPage + kCountBlock};
    std::span<std::uint8_t> block{room.data() + kPage - 2, 2 + kCountBlock};
    HugeArray<std::uint16_t> buckets{BucketSpace(kCountBlock)};
    bool used = false;  // whether the counters may hold counts
};

// The working space of one large file's counting: 38 MiB that the kernel clears when it is first
// touched, and carry counters where a file needs them.
struct CountingSpace {
    std::array<Lane, 2> lanes;

    // Zeroes counters that hold counts which were never applied.
    void Clear() noexcept {
        for (Lane& lane : lanes) {
            if (lane.used) lane.counters.Clear();
            lane.used = false;
        }
    }
};

// A counting space borrowed from the pool for one file, and given back with its counters zero
// however the analysis ends.
class BorrowedSpace {
public:
    BorrowedSpace();
    ~BorrowedSpace();
    BorrowedSpace(const BorrowedSpace&) = delete;
    BorrowedSpace& operator=(const BorrowedSpace&) = delete;

    CountingSpace& operator*() const { return *space_; }

private:
    std::unique_ptr<CountingSpace> space_;
};

// Counts the triples of a large file into the lanes of `space` and returns its first two bytes.
// The calling thread counts in the first lane and reports progress; with CountThreads::kTwo a
// second thread, where one can be had, counts in the second. Each takes the next block not yet
// taken, reads it with the two bytes before it, and counts it. An error in either stops both and
// leaves this function once both have stopped. Reports progress after each block the calling thread
// counts, with the bytes of every block counted by then. `stop` is looked at before each block is
// taken and once all are counted and reported, so that a stop asked for during any report stops the
// count: AnalysisStopped. `tap` gets each block once it is counted: on the thread that counted it,
// or, where the tap asks for file order, once every block before it was handed on (a thread whose
// block is not next waits for the other one's). `block`: the bytes of a block,
// 2 to kCountBlock; smaller ones let tests cross many block boundaries with small files. The file
// must be longer than two bytes.
std::array<std::uint8_t, 2> CountLargeFile(const AnalysedFile& file, CountingSpace& space,
                                           const ReadProgress& progress,
                                           const std::stop_token& stop, const ByteTap& tap = {},
                                           std::size_t block = kCountBlock,
                                           CountThreads threads = CountThreads::kTwo);

}  // namespace bytedist
