#include "stats/large_counting.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "stats/two_threads.h"

namespace bytedist {

namespace {

// Counts a block of `size` zeros that were not read. The triples that end at its first two bytes
// reach back into the two bytes before it, data[0] and data[1], where there are any (not for the
// file's first block).
void CountHole(const std::uint8_t* data, bool first, std::size_t size, WrappingCounters& counters) {
    std::size_t zeros = size;
    if (first) {
        zeros -= 2;  // the file's first two bytes end no triple
    } else {
        const std::array<std::uint8_t, 4> edge = {data[0], data[1], 0, 0};
        CountDirect(edge.data(), 2, 2 + std::min<std::size_t>(size, 2), counters);
        zeros -= std::min<std::size_t>(size, 2);
    }
    if (zeros > 0) counters.AddMany(0, zeros);
}

// Counting spaces live as long as the process and serve one file at a time, so that a folder of
// large files has them cleared once rather than once per file. Analyses that run at once, in
// several threads, each take a space of their own: a free one, or a new one when none is free.
class SpacePool {
public:
    std::unique_ptr<CountingSpace> Take() {
        {
            const std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<CountingSpace> space = std::move(free_.back());
                free_.pop_back();
                return space;
            }
        }
        return std::make_unique<CountingSpace>();
    }
    // Keeps a space whose counters are all zero; should there be no memory to list it, it goes.
    void Give(std::unique_ptr<CountingSpace> space) noexcept {
        const std::lock_guard lock(mutex_);
        try {
            free_.push_back(std::move(space));
        } catch (const std::bad_alloc&) {
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<CountingSpace>> free_;
};

SpacePool& Pool() {
    static SpacePool pool;
    return pool;
}

// Hands the blocks of two threads to a tap in file order.
class InFileOrder {
public:
    // Waits until every block before `block` was handed on, then hands it on. False, without
    // handing it, once the other thread abandoned the count.
    bool Hand(std::uint64_t block, std::uint64_t offset, std::span<const std::uint8_t> bytes,
              const ByteTap& tap) {
        std::unique_lock lock(mutex_);
        turn_.wait(lock, [&] { return next_ == block || abandoned_; });
        if (abandoned_) return false;
        tap(offset, bytes);
        ++next_;
        turn_.notify_all();
        return true;
    }
    // Wakes a thread waiting for a block that will never come.
    void Abandon() {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    bool abandoned_ = false;
};

}  // namespace

BorrowedSpace::BorrowedSpace() : space_(Pool().Take()) {}

BorrowedSpace::~BorrowedSpace() {
    space_->Clear();
    Pool().Give(std::move(space_));
}

namespace {

// Counts the triples of the `size` bytes from `start` into the lane: read into its block after the
// two bytes before them, or, for zeros the file does not store, counted without reading them (the
// block then holds them only when `zeros` asks for them). The file's first block sets firstBytes.
void CountOneBlock(const AnalysedFile& file, std::uint64_t start, std::size_t size, bool zeros,
                   Lane& lane, std::array<std::uint8_t, 2>& firstBytes) {
    std::uint8_t* data = lane.block.data();
    const bool first = start == 0;
    if (file.InHole(start, size)) {
        // Zeros that are not stored need not be read: only the two bytes before them.
        if (first) {
            firstBytes = {0, 0};
        } else {
            file.ReadAt(start - 2, std::span(data, 2));
        }
        CountHole(data, first, size, lane.counters);
        if (zeros) std::fill_n(data + 2, size, std::uint8_t{0});
    } else {
        if (first) {
            file.ReadAt(0, std::span(data + 2, size));
            firstBytes = {data[2], data[3]};
        } else {
            file.ReadAt(start - 2, std::span(data, size + 2));
        }
        // Triples end at data[from .. 2 + size).
        const std::size_t from = first ? 4 : 2;
        CountBlock(data, from, 2 + size, lane.counters, lane.buckets.span());
    }
    lane.counters.SumIfLong();
}

// Whether a second thread counts blocks beside the calling one.
bool TakesHelper(std::uint64_t blocks, CountThreads threads) {
    return blocks > 1 && threads == CountThreads::kTwo;
}

}  // namespace

std::array<std::uint8_t, 2> CountLargeFile(const AnalysedFile& file, CountingSpace& space,
                                           const ReadProgress& progress,
                                           const std::stop_token& stopAsked, const ByteTap& tap,
                                           std::size_t block, CountThreads threads) {
    block = std::clamp<std::size_t>(block, 2, kCountBlock);  // the first holds the first two bytes
    const std::uint64_t length = file.Length();
    const std::uint64_t blocks = (length + block - 1) / block;
    std::atomic<std::uint64_t> nextBlock{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> stop{false};
    std::array<std::uint8_t, 2> firstBytes{};
    std::uint64_t reported = 0;
    InFileOrder order;
    const auto count = [&](Lane& lane, bool reporting) {
        lane.used = true;
        while (!stop.load(std::memory_order_relaxed) && !stopAsked.stop_requested()) {
            const std::uint64_t b = nextBlock.fetch_add(1, std::memory_order_relaxed);
            if (b >= blocks) break;
            const std::uint64_t start = b * block;
            const auto size =
                static_cast<std::size_t>(std::min<std::uint64_t>(block, length - start));
            CountOneBlock(file, start, size, static_cast<bool>(tap), lane, firstBytes);
            const std::span<const std::uint8_t> bytes(lane.block.data() + 2, size);
            if (tap && !tap.inOrder) {
                tap(start, bytes);
            } else if (tap && !order.Hand(b, start, bytes, tap)) {
                break;
            }
            const std::uint64_t total = done.fetch_add(size, std::memory_order_relaxed) + size;
            if (reporting) {
                reported = total;
                progress(total, length);
            }
        }
    };
    InOneOrTwoThreads(
        TakesHelper(blocks, threads),
        [&](std::size_t lane) { count(space.lanes[lane], lane == 0 && progress); },
        [&] {
            stop = true;
            order.Abandon();
        });
    if (stopAsked.stop_requested()) throw AnalysisStopped();
    if (progress && reported != length) progress(length, length);
    if (stopAsked.stop_requested()) throw AnalysisStopped();  // asked for during that report
    return firstBytes;
}

}  // namespace bytedist
