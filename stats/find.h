#pragma once
// Where a run of bytes occurs in a file: every offset at which it starts, overlapping matches
// included, so that for one to three bytes the offsets of a file are as many as that entry's
// count in its table.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "stats/analysed_file.h"

namespace bytedist {

// A pattern holds 1 to kMaxPatternBytes bytes.
inline constexpr std::size_t kMaxPatternBytes = 256;

// The bytes that hex text names: two digits a byte, either case, with any number of spaces and
// tabs before, after and between bytes but not inside one ("4d5a90", "4D 5a  90"). Nothing for an
// odd number of digits, any other character (also "0x" or a comma), no byte at all or more than
// kMaxPatternBytes bytes.
std::optional<std::vector<std::uint8_t>> ParsePattern(std::string_view text);

// Offsets in increasing order, a batch at a time; a batch is gone once the call returns.
using OffsetSink = std::function<void(std::span<const std::uint64_t> offsets)>;

// Finds a pattern in a file fed in order, a piece at a time: the last pattern length - 1 bytes of
// each piece are kept, so that a match across two pieces is found once, in the later piece.
// Stops taking offsets once maxCount were found (Done()).
class PatternFinder {
public:
    // `pattern`: 1 to kMaxPatternBytes bytes; `maxCount`: 1 or more.
    PatternFinder(std::span<const std::uint8_t> pattern, std::uint64_t maxCount, OffsetSink sink);
    // The next bytes of the file.
    void Add(std::span<const std::uint8_t> bytes);
    // Whether maxCount offsets were found: later bytes change nothing.
    bool Done() const { return found_ >= maxCount_; }
    std::uint64_t Found() const { return found_; }

private:
    void Search(std::span<const std::uint8_t> bytes, std::uint64_t base);

    std::vector<std::uint8_t> pattern_;
    std::uint64_t maxCount_;
    OffsetSink sink_;
    std::uint64_t position_ = 0;        // bytes fed so far
    std::vector<std::uint8_t> tail_;    // the last up to pattern length - 1 bytes fed
    std::vector<std::uint8_t> joined_;  // tail_ and the start of the next piece
    std::vector<std::uint64_t> batch_;
    std::uint64_t found_ = 0;
};

// Every start of pattern in bytes, the offsets shifted by `base`, up to maxCount of them: a scan
// that compares the pattern's first and last byte at 16 offsets at once and the rest only where
// both agree. Appends to `out`.
void FindIn(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> pattern,
            std::uint64_t base, std::uint64_t maxCount, std::vector<std::uint64_t>& out);

// The reference: the pattern compared at every offset, byte by byte.
std::vector<std::uint64_t> FindLiteral(std::span<const std::uint8_t> bytes,
                                       std::span<const std::uint8_t> pattern);

// Pieces of this size are read at a time: small enough to be searched while in the cache.
inline constexpr std::size_t kFindPiece = std::size_t{256} << 10;

// Searches an open file from its start to the length it had when opened, or to `length` where
// given (the length another reader of the file saw, so that both see the same bytes), read in
// pieces of `piece` bytes (by ReadAt). `stop` is looked at before each piece: AnalysisStopped.
// Progress after each piece. Returns the number of offsets found, at most maxCount. Files of any
// length, 0 included, except one that reports size 0 whatever it holds (/proc, /sys), which would
// seem to hold nothing: EFileTooShort, as its counts are refused. Errors of reading as
// AnalysedFile::ReadAt (also a file now shorter than `length`).
std::uint64_t FindInFile(const AnalysedFile& file, std::span<const std::uint8_t> pattern,
                         std::uint64_t maxCount, const OffsetSink& sink,
                         const std::stop_token& stop = {}, const ReadProgress& progress = {},
                         std::size_t piece = kFindPiece,
                         std::optional<std::uint64_t> length = std::nullopt);

// The same for the file at `path`: nothing when the path names nothing or no ordinary file;
// opening fails as AnalysedFile::Open does.
std::optional<std::uint64_t> FindInPath(const std::string& path,
                                        std::span<const std::uint8_t> pattern,
                                        std::uint64_t maxCount, const OffsetSink& sink,
                                        const std::stop_token& stop = {},
                                        const ReadProgress& progress = {},
                                        std::optional<std::uint64_t> length = std::nullopt);

}  // namespace bytedist
