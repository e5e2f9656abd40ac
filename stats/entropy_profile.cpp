#include "stats/entropy_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace bytedist {

namespace {

// Adds the bytes to the counts. Four sets of counters take turns, so that a run of one value does
// not wait on its own previous increment.
void CountInto(std::array<std::uint32_t, 256>& counts, std::span<const std::uint8_t> bytes) {
    std::array<std::array<std::uint32_t, 256>, 3> more{};
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++counts[p[i]];
        ++more[0][p[i + 1]];
        ++more[1][p[i + 2]];
        ++more[2][p[i + 3]];
    }
    for (; i < n; ++i) ++counts[p[i]];
    for (std::size_t v = 0; v < 256; ++v) counts[v] += more[0][v] + more[1][v] + more[2][v];
}

// Pieces of this size are read at a time.
constexpr std::size_t kReadPiece = std::size_t{1} << 20;

}  // namespace

std::array<std::uint32_t, 256> ByteCountsOf(std::span<const std::uint8_t> bytes) {
    std::array<std::uint32_t, 256> counts{};
    CountInto(counts, bytes);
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
    const double bits = length == blocks_.block ? fullBlock_(counts_) : EntropyBits(counts_);
    batch_.push_back({start_, static_cast<std::uint32_t>(length), bits});
    reachedTo_ = start_ + length;
    if (batch_.size() == kBatch) Flush();
}

void EntropyProfiler::Advance() {
    const std::uint64_t next = start_ + blocks_.step;
    if (blocks_.step < blocks_.block) {
        Forget(start_, next);
    } else {
        counts_.fill(0);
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
        --counts_[window_[static_cast<std::size_t>(p % block)]];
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
