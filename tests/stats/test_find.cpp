// Where a pattern occurs: the text of patterns, the scan against the byte-by-byte comparison on
// random data, matches across the pieces a file is fed in, the count limit, and a file read.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/errors.h"
#include "stats/find.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using test_support::RandomBytes;
using test_support::TempDir;

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(ParsePattern, TakesHexBytesWithBlanksBetween) {
    struct Case {
        const char* text;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    const std::string longest(2 * kMaxPatternBytes, 'f');
    const std::string tooLong = longest + "00";
    const std::vector<Case> cases = {
        {"4d5a90", std::vector<std::uint8_t>{0x4d, 0x5a, 0x90}},
        {"4d 5a 90", std::vector<std::uint8_t>{0x4d, 0x5a, 0x90}},
        {" 4D\t5a  90 ", std::vector<std::uint8_t>{0x4d, 0x5a, 0x90}},
        {"00", std::vector<std::uint8_t>{0}},
        {longest.c_str(), std::vector<std::uint8_t>(kMaxPatternBytes, 0xff)},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"4d5", std::nullopt},
        {"4 d", std::nullopt},
        {"4g", std::nullopt},
        {"0x4d", std::nullopt},
        {"4d,5a", std::nullopt},
        {"4d-5a", std::nullopt},
        {tooLong.c_str(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParsePattern(c.text), c.bytes) << '"' << c.text << '"';
}

// Patterns of the lengths the scan treats apart (one byte, first and last only, bytes between),
// some taken from the data so that they occur, on data of few values so that they occur often.
TEST(FindIn, AgreesWithTheLiteralSearch) {
    for (const int alphabet : {2, 4, 256}) {
        const std::vector<std::uint8_t> data = Bytes(RandomBytes(5000, 7 + alphabet, alphabet));
        for (const std::size_t length : {1, 2, 3, 5, 20, 33, 256}) {
            for (const std::size_t from : {0, 1, 17, 999}) {
                const std::vector<std::uint8_t> pattern(
                    data.begin() + static_cast<long>(from),
                    data.begin() + static_cast<long>(from + length));
                // Every start of the data, and spans that begin and end off any 16-byte grid.
                for (const auto& [begin, end] :
                     {std::pair<std::size_t, std::size_t>{0, 5000}, {3, 4991}, {0, length + 40}}) {
                    const std::span<const std::uint8_t> part =
                        std::span(data).subspan(begin, end - begin);
                    std::vector<std::uint64_t> got;
                    FindIn(part, pattern, 0, UINT64_MAX, got);
                    EXPECT_EQ(got, FindLiteral(part, pattern))
                        << "alphabet " << alphabet << " length " << length << " from " << from;
                }
            }
        }
    }
}

TEST(FindIn, OverlappingRunsAndTheLimit) {
    std::vector<std::uint64_t> got;
    FindIn(Bytes("aaaa"), Bytes("aa"), 0, UINT64_MAX, got);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{0, 1, 2}));
    const std::vector<std::uint8_t> zeros(100, 0);
    got.clear();
    FindIn(zeros, Bytes(std::string(3, '\0')), 1000, 5, got);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{1000, 1001, 1002, 1003, 1004}));
    got.clear();
    FindIn(Bytes("ab"), Bytes("abc"), 0, UINT64_MAX, got);
    EXPECT_TRUE(got.empty());
}

// The data fed in pieces smaller and larger than the pattern: matches across every kind of edge
// are found once, in order, and the limit holds across pieces.
TEST(PatternFinder, FindsMatchesAcrossPieces) {
    const std::vector<std::uint8_t> data = Bytes(RandomBytes(3000, 11, 2));
    for (const std::size_t length : {1, 2, 3, 9, 20}) {
        const std::vector<std::uint8_t> pattern(data.begin() + 100,
                                                data.begin() + 100 + static_cast<long>(length));
        const std::vector<std::uint64_t> want = FindLiteral(data, pattern);
        ASSERT_FALSE(want.empty());
        for (const std::size_t piece : {1, 2, 5, 19, 64, 1000}) {
            for (const std::uint64_t limit : {UINT64_MAX, std::uint64_t{1}, std::uint64_t{7}}) {
                std::vector<std::uint64_t> got;
                PatternFinder finder(pattern, limit, [&](std::span<const std::uint64_t> batch) {
                    got.insert(got.end(), batch.begin(), batch.end());
                });
                for (std::size_t at = 0; at < data.size(); at += piece)
                    finder.Add(std::span(data).subspan(at, std::min(piece, data.size() - at)));
                const std::size_t expected = std::min<std::uint64_t>(limit, want.size());
                EXPECT_EQ(got, std::vector<std::uint64_t>(
                                   want.begin(), want.begin() + static_cast<long>(expected)))
                    << "length " << length << " piece " << piece << " limit " << limit;
                EXPECT_EQ(finder.Found(), expected);
            }
        }
    }
}

TEST(FindInFile, ReadsTheFileInPieces) {
    const TempDir dir;
    const std::string content = RandomBytes(100000, 5, 4);
    const std::vector<std::uint8_t> pattern = Bytes(content.substr(4321, 6));
    const std::string path = dir.File("data", content);
    const std::vector<std::uint64_t> want = FindLiteral(Bytes(content), pattern);
    for (const std::size_t piece : {std::size_t{3}, std::size_t{4096}, kFindPiece}) {
        std::optional<AnalysedFile> file = AnalysedFile::Open(path);
        ASSERT_TRUE(file);
        std::vector<std::uint64_t> got;
        std::uint64_t reported = 0;
        const std::uint64_t found = FindInFile(
            *file, pattern, UINT64_MAX,
            [&](std::span<const std::uint64_t> batch) {
                got.insert(got.end(), batch.begin(), batch.end());
            },
            {}, [&](std::uint64_t done, std::uint64_t) { reported = done; }, piece);
        EXPECT_EQ(got, want) << "piece " << piece;
        EXPECT_EQ(found, want.size());
        EXPECT_EQ(reported, content.size());
    }
}

TEST(FindInFile, ShortFilesNothingAndStops) {
    const TempDir dir;
    const std::vector<std::uint8_t> a = Bytes("a");
    std::uint64_t calls = 0;
    const OffsetSink count = [&](std::span<const std::uint64_t> b) { calls += b.size(); };
    EXPECT_EQ(FindInPath(dir.File("empty", ""), a, 10, count), 0U);
    EXPECT_EQ(FindInPath(dir.File("one", "a"), a, 10, count), 1U);
    EXPECT_EQ(FindInPath(dir.Path(), a, 10, count), std::nullopt);
    EXPECT_EQ(FindInPath(dir / "missing", a, 10, count), std::nullopt);
    EXPECT_EQ(calls, 1U);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(FindInPath(dir.File("aaaa", "aaaa"), a, 10, count, stop.get_token()),
                 AnalysisStopped);
}

// A search given the length another reader saw reads those bytes only: a file that grew since is
// searched as it was, one that became shorter fails. A file that reports size 0 whatever it holds
// is refused rather than found empty.
TEST(FindInFile, ReadsTheLengthGivenAndRefusesSizeZeroFiles) {
    const TempDir dir;
    const std::vector<std::uint8_t> a = Bytes("a");
    std::vector<std::uint64_t> got;
    const OffsetSink keep = [&](std::span<const std::uint64_t> b) {
        got.insert(got.end(), b.begin(), b.end());
    };
    const std::string grown = dir.File("grown", "aaaaaa");
    EXPECT_EQ(FindInPath(grown, a, 10, keep, {}, {}, 4), 4U);
    EXPECT_EQ(got, (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_THROW(FindInPath(dir.File("shrunk", "aa"), a, 10, keep, {}, {}, 4), FileError);
    try {
        FindInPath("/proc/version", Bytes("L"), 10, keep);
        ADD_FAILURE() << "a file that reports size 0 was searched";
    } catch (const EFileTooShort& e) {
        EXPECT_EQ(e.Path(), "/proc/version");
        EXPECT_EQ(e.Reason().rfind("reports size 0", 0), 0U) << e.Reason();
    }
}

}  // namespace
}  // namespace bytedist
