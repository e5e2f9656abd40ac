/*
 * Parses hex text into a byte pattern and reports the offsets at which such a pattern occurs, in
 * memory or in a file read piece by piece. FindInPath opens the file and passes it to FindInFile,
 * whose loop reads consecutive pieces and feeds them to a PatternFinder. Add searches the seam
 * with the previous piece, then the piece itself, both through Search, which runs FindIn and gives
 * the sink a batch. The position, the kept tail and the count found carry over between calls, so
 * pieces must arrive in file order without gaps.
 */
#include "stats/find.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "base/errors.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace bytedist {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::vector<std::uint8_t>> ParsePattern(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsBlank(text[i])) {
            ++i;
            continue;
        }
        // A last digit without a partner ends up here; in "4 d" the blank takes the place of the
        // low digit, and HexDigit rejects it below.
        if (i + 1 >= text.size()) return std::nullopt;
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0 || bytes.size() == kMaxPatternBytes) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

// A candidate is a start whose first and last byte agree with the pattern's; the bytes between
// are compared only then. For random data and a pattern of two or more bytes, that is one offset
// in 65,536.
void FindIn(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> pattern,
            std::uint64_t base, std::uint64_t maxCount, std::vector<std::uint64_t>& out) {
    const std::size_t m = pattern.size();
    if (m == 0 || bytes.size() < m || maxCount == 0) return;
    // At least 1 after the check above, which also keeps the subtraction from wrapping: 10 bytes
    // and a pattern of 3 give 8 starts, 0 to 7.
    const std::size_t starts = bytes.size() - m + 1;
    const std::uint8_t* const h = bytes.data();
    const std::uint8_t* const p = pattern.data();
    std::uint64_t left = maxCount;
    // Whether the candidate at i matches; false once maxCount were taken.
    const auto take = [&](std::size_t i) {
        // With one or two bytes the candidate test has already compared everything, and for m = 1
        // the length m - 2 would wrap. A mismatch returns true as well, since the scan must go on.
        if (m > 2 && std::memcmp(h + i + 1, p + 1, m - 2) != 0) return true;
        out.push_back(base + i);
        return --left != 0;
    };
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi8(static_cast<char>(p[0]));
    const __m128i last = _mm_set1_epi8(static_cast<char>(p[m - 1]));
    // The loads reach offset i + 31 + m - 1, which is below starts + m - 1 = bytes.size().
    for (; i + 32 <= starts; i += 32) {
        const auto at = [&](std::size_t k) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + k));
        };
        const __m128i low =
            _mm_and_si128(_mm_cmpeq_epi8(at(i), first), _mm_cmpeq_epi8(at(i + m - 1), last));
        const __m128i high = _mm_and_si128(_mm_cmpeq_epi8(at(i + 16), first),
                                           _mm_cmpeq_epi8(at(i + 16 + m - 1), last));
        // Bit k stands for the start i + k. Taking the lowest set bit first keeps the offsets
        // increasing, and mask & (mask - 1) clears it: 0b1010 yields i + 1, then i + 3.
        auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(low)) |
                    (static_cast<std::uint32_t>(_mm_movemask_epi8(high)) << 16U);
        while (mask != 0) {
            if (!take(i + static_cast<std::size_t>(std::countr_zero(mask)))) return;
            mask &= mask - 1;
        }
    }
#endif
    // The starts left over, fewer than 32 after the vector loop, or all of them without SSE2.
    for (; i < starts; ++i) {
        if (h[i] == p[0] && h[i + m - 1] == p[m - 1] && !take(i)) return;
    }
}

std::vector<std::uint64_t> FindLiteral(std::span<const std::uint8_t> bytes,
                                       std::span<const std::uint8_t> pattern) {
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i + pattern.size() <= bytes.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < pattern.size(); ++k) same = same && bytes[i + k] == pattern[k];
        if (same) offsets.push_back(i);
    }
    return offsets;
}

PatternFinder::PatternFinder(std::span<const std::uint8_t> pattern, std::uint64_t maxCount,
                             OffsetSink sink)
    : pattern_(pattern.begin(), pattern.end()), maxCount_(maxCount), sink_(std::move(sink)) {}

// FindIn appends at most maxCount_ - found_ offsets, so found_ never passes maxCount_ and the
// subtraction cannot wrap. The sink is not called for an empty batch.
void PatternFinder::Search(std::span<const std::uint8_t> bytes, std::uint64_t base) {
    batch_.clear();
    FindIn(bytes, pattern_, base, maxCount_ - found_, batch_);
    found_ += batch_.size();
    if (!batch_.empty()) sink_(batch_);
}

void PatternFinder::Add(std::span<const std::uint8_t> bytes) {
    if (Done() || bytes.empty()) return;
    const std::size_t keep = pattern_.size() - 1;
    // The matches that start in the bytes kept: each ends within the first keep bytes of these.
    if (!tail_.empty()) {
        // Both parts are shorter than the pattern, so a match here must cross the seam and is not
        // found again in either piece. For "abc" fed as "xxab" and "cde", joined_ is "abcd" with
        // base 4 - 2 = 2, giving offset 2.
        joined_.assign(tail_.begin(), tail_.end());
        const std::size_t head = std::min(keep, bytes.size());
        joined_.insert(joined_.end(), bytes.begin(), bytes.begin() + static_cast<long>(head));
        Search(joined_, position_ - tail_.size());
    }
    if (!Done()) Search(bytes, position_);
    // Only now, because both searches above take position_ as the offset of this piece's first
    // byte.
    position_ += bytes.size();
    if (keep == 0) return;
    if (bytes.size() >= keep) {
        tail_.assign(bytes.end() - static_cast<long>(keep), bytes.end());
    } else {
        // A piece shorter than keep extends the old tail, so a match may span more than two
        // pieces. With keep = 4, "abc" followed by "de" becomes "bcde".
        tail_.insert(tail_.end(), bytes.begin(), bytes.end());
        if (tail_.size() > keep) tail_.erase(tail_.begin(), tail_.end() - static_cast<long>(keep));
    }
}

std::uint64_t FindInFile(const AnalysedFile& file, std::span<const std::uint8_t> pattern,
                         std::uint64_t maxCount, const OffsetSink& sink,
                         const std::stop_token& stop, const ReadProgress& progress,
                         std::size_t piece, std::optional<std::uint64_t> length) {
    if (file.Length() == 0 && file.SizeNotReported()) throw EFileTooShort(file.Path(), 0, true);
    PatternFinder finder(pattern, maxCount, sink);
    const std::uint64_t end = length.value_or(file.Length());
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(piece, end)));
    // Reaching maxCount ends the reading early, so the last progress report may stay below end.
    for (std::uint64_t at = 0; at < end && !finder.Done();) {
        if (stop.stop_requested()) throw AnalysisStopped();
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, end - at));
        const std::span<std::uint8_t> bytes(buffer.data(), n);
        file.ReadAt(at, bytes);
        finder.Add(bytes);
        at += n;
        if (progress) progress(at, end);
    }
    return finder.Found();
}

std::optional<std::uint64_t> FindInPath(const std::string& path,
                                        std::span<const std::uint8_t> pattern,
                                        std::uint64_t maxCount, const OffsetSink& sink,
                                        const std::stop_token& stop, const ReadProgress& progress,
                                        std::optional<std::uint64_t> length) {
    const std::optional<AnalysedFile> file = AnalysedFile::Open(path);
    if (!file) return std::nullopt;
    return FindInFile(*file, pattern, maxCount, sink, stop, progress, kFindPiece, length);
}

}  // namespace bytedist
