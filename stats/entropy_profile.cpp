#include "stats/entropy_profile.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "stats/two_threads.h"

namespace bytedist {

namespace {

// Adds the bytes to the counts, spread over four sets of counters that take turns, so that a run
// of one value does not wait on its own previous increment. A value's count is the sum of its
// four counters (modulo 2^32 for CounterSets, so that one of them may be taken below zero). Each
// set gets at most a quarter of the bytes, rounded up.
template <class Sets>
void CountInto(Sets& sets, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // The eight bytes of a word, counted with no loop (the compiler kept one, and it was the
    // hot spot); which counter set a byte goes to does not change the sums.
    const auto word = [&sets](std::uint64_t w) {
        ++sets[0][w & 0xFF];
        ++sets[1][(w >> 8) & 0xFF];
        ++sets[2][(w >> 16) & 0xFF];
        ++sets[3][(w >> 24) & 0xFF];
        ++sets[0][(w >> 32) & 0xFF];
        ++sets[1][(w >> 40) & 0xFF];
        ++sets[2][(w >> 48) & 0xFF];
        ++sets[3][w >> 56];
    };
    // Sixteen bytes a step, read as two words.
    for (; i + 16 <= n; i += 16) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, p + i, sizeof a);
        std::memcpy(&b, p + i + 8, sizeof b);
        word(a);
        word(b);
    }
    for (; i < n; ++i) ++sets[i % 4][p[i]];
}

std::array<std::uint32_t, 256> Summed(const CounterSets& sets) {
    std::array<std::uint32_t, 256> counts{};
    for (std::size_t v = 0; v < 256; ++v)
        counts[v] = sets[0][v] + sets[1][v] + sets[2][v] + sets[3][v];
    return counts;
}

// Sets of 16-bit counters, for bytes counted afresh: half the counters of CounterSets to clear
// and add up for each block.
using NarrowSets = std::array<std::array<std::uint16_t, 256>, 4>;

// The most bytes NarrowSets take at once: a quarter of them, rounded up, fits in 16 bits.
constexpr std::size_t kNarrowBytes = std::size_t{4} * 0xFFFF;

// Pieces of this size are read at a time.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

}  // namespace

std::array<std::uint32_t, 256> ByteCountsOf(std::span<const std::uint8_t> bytes) {
    std::array<std::uint32_t, 256> counts{};
    do {
        const std::span<const std::uint8_t> part =
            bytes.first(std::min(kNarrowBytes, bytes.size()));
        NarrowSets sets{};
        CountInto(sets, part);
        for (std::size_t v = 0; v < 256; ++v)
            counts[v] += std::uint32_t{sets[0][v]} + sets[1][v] + sets[2][v] + sets[3][v];
        bytes = bytes.subspan(part.size());
    } while (!bytes.empty());
    return counts;
}

EntropyProfiler::EntropyProfiler(ProfileBlocks blocks, ProfileSink sink)
    : blocks_(blocks), sink_(std::move(sink)), fullBlock_(blocks.block) {
    batch_.reserve(kBatch);
}

void EntropyProfiler::Add(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && !ended_) {
        if (position_ < start_) {  // between sampled blocks
            const auto skip =
                static_cast<std::size_t>(std::min<std::uint64_t>(start_ - position_, bytes.size()));
            position_ += skip;
            bytes = bytes.subspan(skip);
            continue;
        }
        const std::uint64_t end = start_ + blocks_.block;
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(end - position_, bytes.size()));
        CountInto(counts_, bytes.first(n));
        if (blocks_.step < blocks_.block) Keep(bytes.first(n));
        position_ += n;
        bytes = bytes.subspan(n);
        if (position_ == end) {
            Emit(blocks_.block);
            Advance();
        }
    }
}

void EntropyProfiler::Finish() {
    // The oldest block not yet complete is the first to reach the end, unless the last block
    // complete ended right there.
    if (!ended_ && position_ > start_ && reachedTo_ < position_) {
        Emit(position_ - start_);
        ended_ = true;
    }
    Flush();
}

void EntropyProfiler::Emit(std::uint64_t length) {
    const std::array<std::uint32_t, 256> counts = Summed(counts_);
    const double bits = length == blocks_.block ? fullBlock_(counts) : EntropyBits(counts);
    batch_.push_back({start_, static_cast<std::uint32_t>(length), bits});
    reachedTo_ = start_ + length;
    if (batch_.size() == kBatch) Flush();
}

void EntropyProfiler::Advance() {
    const std::uint64_t next = start_ + blocks_.step;
    if (blocks_.step < blocks_.block) {
        Forget(start_, next);
    } else {
        counts_ = {};
    }
    start_ = next;
}

// The window holds the last min(block, position_) bytes, byte p at p % block. Blocks that overlap
// leave no byte out, so while it grows it holds bytes 0 to position_ - 1 in order.
void EntropyProfiler::Keep(std::span<const std::uint8_t> bytes) {
    const std::size_t block = blocks_.block;
    std::uint64_t p = position_;
    if (window_.size() < block) {
        const std::size_t grow = std::min(block - window_.size(), bytes.size());
        window_.insert(window_.end(), bytes.begin(), bytes.begin() + static_cast<long>(grow));
        bytes = bytes.subspan(grow);
        p += grow;
    }
    while (!bytes.empty()) {
        const auto at = static_cast<std::size_t>(p % block);
        const std::size_t n = std::min(block - at, bytes.size());
        std::memcpy(window_.data() + at, bytes.data(), n);
        bytes = bytes.subspan(n);
        p += n;
    }
}

void EntropyProfiler::Forget(std::uint64_t from, std::uint64_t to) {
    const std::size_t block = blocks_.block;
    for (std::uint64_t p = from; p < to; ++p)
        --counts_[0][window_[static_cast<std::size_t>(p % block)]];
}

void EntropyProfiler::Flush() {
    if (batch_.empty()) return;
    sink_(batch_);
    batch_.clear();
}

UnorderedProfiler::UnorderedProfiler(ProfileBlocks blocks, ProfileSink sink)
    : blocks_(blocks), sink_(std::move(sink)), fullBlock_(blocks.block) {}

void UnorderedProfiler::Add(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;  // it would open a block with nothing in it
    const std::uint64_t end = offset + bytes.size();
    const std::uint64_t block = blocks_.block;
    const std::uint64_t step = blocks_.step;
    // From the first block that reaches into the piece to the last one that starts inside it.
    const std::uint64_t firstRow = offset < block ? 0 : (offset - block) / step + 1;
    const std::uint64_t endRow = (end + step - 1) / step;
    std::vector<ProfileRow> rows;  // of the blocks wholly inside the piece, one after the other
    std::uint64_t firstWhole = 0;
    for (std::uint64_t row = firstRow; row < endRow; ++row) {
        const std::uint64_t start = row * step;
        const std::uint64_t from = std::max(start, offset);
        const std::uint64_t to = std::min(start + block, end);
        const std::span<const std::uint8_t> part = bytes.subspan(
            static_cast<std::size_t>(from - offset), static_cast<std::size_t>(to - from));
        if (from == start && to == start + block) {
            if (rows.empty()) firstWhole = row;
            rows.push_back(Row(row, ByteCountsOf(part), block));
        } else {
            AddPart(row, part);
        }
    }
    if (!rows.empty()) Deposit(firstWhole, std::move(rows));
}

void UnorderedProfiler::AddPart(std::uint64_t row, std::span<const std::uint8_t> bytes) {
    const std::array<std::uint32_t, 256> counts = ByteCountsOf(bytes);
    std::optional<ProfileRow> complete;
    {
        const std::lock_guard lock(mutex_);
        Split& split = split_[row];
        for (std::size_t v = 0; v < counts.size(); ++v) split.counts[v] += counts[v];
        split.counted += bytes.size();
        if (split.counted == blocks_.block) {
            complete = Row(row, split.counts, split.counted);
            split_.erase(row);
        }
    }
    if (complete) Deposit(row, {*complete});
}

ProfileRow UnorderedProfiler::Row(std::uint64_t row, const std::array<std::uint32_t, 256>& counts,
                                  std::uint64_t length) const {
    const double bits = length == blocks_.block ? fullBlock_(counts) : EntropyBits(counts);
    return {row * blocks_.step, static_cast<std::uint32_t>(length), bits};
}

void UnorderedProfiler::Deposit(std::uint64_t first, std::vector<ProfileRow> rows) {
    const std::lock_guard lock(mutex_);
    ready_.emplace(first, std::move(rows));
    for (auto it = ready_.begin(); it != ready_.end() && it->first == next_;
         it = ready_.erase(it)) {
        const std::span<const ProfileRow> out = it->second;
        next_ += out.size();
        for (std::size_t at = 0; at < out.size(); at += EntropyProfiler::kBatch)
            sink_(out.subspan(at, std::min(EntropyProfiler::kBatch, out.size() - at)));
    }
}

void UnorderedProfiler::Finish() {
    std::optional<std::pair<std::uint64_t, ProfileRow>> last;
    {
        const std::lock_guard lock(mutex_);
        // Every byte was added, so only the last block can be incomplete.
        if (split_.size() > 1) throw std::logic_error("UnorderedProfiler: bytes were left out");
        if (!split_.empty()) {
            const auto& [row, split] = *split_.begin();
            last.emplace(row, Row(row, split.counts, split.counted));
            split_.clear();
        }
    }
    if (last) Deposit(last->first, {last->second});
    const std::lock_guard lock(mutex_);
    if (!ready_.empty()) throw std::logic_error("UnorderedProfiler: bytes were left out");
}

TappedProfile::TappedProfile(ProfileBlocks blocks, ProfileSink sink) {
    if (UnorderedProfiler::Takes(blocks)) {
        unordered_.emplace(blocks, std::move(sink));
    } else {
        ordered_.emplace(blocks, std::move(sink));
    }
}

ByteTap TappedProfile::Tap() {
    if (unordered_) {
        return {[this](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
                    unordered_->Add(offset, bytes);
                },
                false};
    }
    return {[this](std::uint64_t, std::span<const std::uint8_t> bytes) { ordered_->Add(bytes); },
            true};
}

void TappedProfile::Finish() {
    if (unordered_) {
        unordered_->Finish();
    } else {
        ordered_->Finish();
    }
}

std::vector<ProfileRow> EntropyProfileLiteral(std::span<const std::uint8_t> file,
                                              ProfileBlocks blocks) {
    std::vector<ProfileRow> rows;
    const std::uint64_t n = file.size();
    for (std::uint64_t start = 0; start < n; start += blocks.step) {
        const std::uint64_t length = std::min<std::uint64_t>(blocks.block, n - start);
        std::array<std::uint64_t, 256> counts{};
        for (std::uint64_t i = start; i < start + length; ++i) ++counts[file[i]];
        double h = 0;
        for (const std::uint64_t c : counts) {
            if (c == 0) continue;
            const double p = static_cast<double>(c) / static_cast<double>(length);
            h -= p * std::log2(p);
        }
        rows.push_back({start, static_cast<std::uint32_t>(length), h});
        if (start + blocks.block >= n) break;
    }
    return rows;
}

void ProfileOfRange(const AnalysedFile& file, std::uint64_t from, std::uint64_t to,
                    ProfileBlocks blocks, const ProfileSink& sink, const std::stop_token& stop,
                    const ReadProgress& progress) {
    const std::uint64_t length = to > from ? to - from : 0;
    const std::uint64_t pieces = (length + kReadPiece - 1) / kReadPiece;
    // No rows go out once a stop is asked for, whichever thread completes them.
    TappedProfile profile(blocks, [&](std::span<const ProfileRow> rows) {
        if (stop.stop_requested()) throw AnalysisStopped();
        sink(rows);
    });
    const ByteTap tap = profile.Tap();
    std::atomic<std::uint64_t> nextPiece{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> failed{false};
    std::uint64_t reported = 0;
    const auto read = [&](std::size_t lane) {
        std::vector<std::uint8_t> piece(
            static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, length)));
        while (!failed.load(std::memory_order_relaxed)) {
            if (stop.stop_requested()) throw AnalysisStopped();
            const std::uint64_t p = nextPiece.fetch_add(1, std::memory_order_relaxed);
            if (p >= pieces) break;
            const std::uint64_t at = p * kReadPiece;
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, length - at));
            const std::span<std::uint8_t> bytes(piece.data(), n);
            file.ReadAt(from + at, bytes);
            tap(at, bytes);
            const std::uint64_t total = done.fetch_add(n, std::memory_order_relaxed) + n;
            if (lane == 0 && progress) {
                reported = total;
                progress(total, length);
            }
        }
    };
    InOneOrTwoThreads(!tap.inOrder && pieces > 1, read, [&] { failed = true; });
    profile.Finish();
    if (progress && reported != length) progress(length, length);
}

bool ProfileFile(const std::string& path, ProfileBlocks blocks, const ProfileSink& sink,
                 const std::stop_token& stop, const ReadProgress& progress) {
    std::optional<AnalysedFile> file = AnalysedFile::Open(path);
    if (!file) return false;
    SharesFor(*file);
    ProfileOfRange(*file, 0, file->Length(), blocks, sink, stop, progress);
    return true;
}

}  // namespace bytedist
