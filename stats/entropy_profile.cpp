#include "stats/entropy_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace bytedist {

namespace {

// Adds the bytes to the counts, spread over four sets of counters that take turns, so that a run
// of one value does not wait on its own previous increment. A value's count is the sum of its
// four counters (modulo 2^32, so that one of them may be taken below zero).
void CountInto(CounterSets& sets, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // Eight bytes read at once; which counter set a byte goes to does not change the sums.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, sizeof w);
        for (std::size_t k = 0; k < 8; ++k, w >>= 8) ++sets[k % 4][w & 0xFF];
    }
    for (; i < n; ++i) ++sets[0][p[i]];
}

std::array<std::uint32_t, 256> Summed(const CounterSets& sets) {
    std::array<std::uint32_t, 256> counts{};
    for (std::size_t v = 0; v < 256; ++v)
        counts[v] = sets[0][v] + sets[1][v] + sets[2][v] + sets[3][v];
    return counts;
}

// Pieces of this size are read at a time.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

}  // namespace

std::array<std::uint32_t, 256> ByteCountsOf(std::span<const std::uint8_t> bytes) {
    CounterSets sets{};
    CountInto(sets, bytes);
    return Summed(sets);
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
    EntropyProfiler profiler(blocks, sink);
    std::vector<std::uint8_t> piece(
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, to > from ? to - from : 0)));
    for (std::uint64_t at = from; at < to;) {
        if (stop.stop_requested()) throw AnalysisStopped();
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, to - at));
        const std::span<std::uint8_t> bytes(piece.data(), n);
        file.ReadAt(at, bytes);
        profiler.Add(bytes);
        at += n;
        if (progress) progress(at - from, to - from);
    }
    profiler.Finish();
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
