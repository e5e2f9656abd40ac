// A whole run, fast, against the same run done literally: literal analysis and bar-by-bar
// drawing over fully cleared tables. Whatever the touch records skip, the pictures must agree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "run/analysis_run.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using test_support::RandomBytes;
using test_support::TempDir;

using Entries = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

Entries EntriesOf(const TableCounts& counts) {
    Entries out;
    counts.ForEach([&](std::uint32_t i, std::uint64_t c) { out.emplace_back(i, c); });
    return out;
}

TEST(Run, FastRunsDrawWhatLiteralRunsDraw) {
    TempDir dir;
    const std::vector<std::string> first = {dir.File("small", RandomBytes(5000, 1, 256)),
                                            dir.File("abc", "abc"), dir.Path("missing"),
                                            dir.File("skewed", RandomBytes(1500000, 2, 4)),
                                            dir.File("large", RandomBytes(20u << 20, 3, 256))};
    const std::vector<std::string> second = {dir.File("tiny", "xyzzy"),
                                             dir.File("medium", RandomBytes(300000, 4, 16))};
    auto fast = std::make_unique<PercentTables>();
    auto literal = std::make_unique<PercentTables>();
    TBitmap fastPicture, literalPicture;
    // The same tables serve both fast runs, as in the windows: the second run starts from what
    // the first one left in them.
    for (const RunRequest& request :
         {RunRequest{500, 300, 9, first}, RunRequest{969, 449, 100, second}}) {
        RunAnalysis(*fast, fastPicture, request);
        RunAnalysisLiteral(*literal, literalPicture, request);
        ASSERT_EQ(fastPicture.Width(), literalPicture.Width());
        ASSERT_EQ(fastPicture.Height(), literalPicture.Height());
        EXPECT_TRUE(std::equal(fastPicture.Data().begin(), fastPicture.Data().end(),
                               literalPicture.Data().begin()))
            << request.width << "x" << request.height;
    }
}

// Drawn from exact shares, the fast run (counts handed out by the analysis) and the literal run
// (counts of the literal loop) agree too; on a file of one byte value the picture is not the
// accumulated one, whose byte entry has drifted from 100 (to 98.56 for 1 MiB of zeros, drawn from
// its counts).
TEST(Run, ExactSharesDrawTheSameFastAndLiterally) {
    TempDir dir;
    const std::vector<std::string> paths = {dir.File("small", RandomBytes(5000, 5, 256)),
                                            dir.File("small zeros", std::string(1u << 20, '\0')),
                                            dir.File("zeros", std::string(17u << 20, '\0')),
                                            dir.File("skewed", RandomBytes(1500000, 6, 4))};
    auto fast = std::make_unique<PercentTables>();
    auto literal = std::make_unique<PercentTables>();
    TBitmap fastPicture, literalPicture, accumulatedPicture;
    RunRequest request{640, 300, 100, paths};
    request.shares = SharesDrawn::kExact;
    // A run that keeps the first file waiting lets the files after it be counted, and their
    // shares listed, ahead.
    RunObserver slow;
    slow.starting = [](std::size_t index, const std::string&) {
        if (index == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    RunAnalysis(*fast, fastPicture, request, slow);
    RunAnalysisLiteral(*literal, literalPicture, request);
    EXPECT_TRUE(std::equal(fastPicture.Data().begin(), fastPicture.Data().end(),
                           literalPicture.Data().begin()));
    request.shares = SharesDrawn::kAccumulated;
    RunAnalysis(*fast, accumulatedPicture, request);
    EXPECT_FALSE(std::equal(fastPicture.Data().begin(), fastPicture.Data().end(),
                            accumulatedPicture.Data().begin()));

    // The zeros alone: every share is exactly 100, where the accumulation has drifted away.
    const std::vector<std::string> zeros = {paths[2]};
    RunRequest alone{640, 300, 100, zeros};
    RunAnalysis(*fast, accumulatedPicture, alone);
    EXPECT_NE(fast->BytePercent()[0], 100.0F);
    alone.shares = SharesDrawn::kExact;
    RunAnalysis(*fast, fastPicture, alone);
    EXPECT_EQ(fast->BytePercent()[0], 100.0F);
    EXPECT_EQ(fast->PairPercent()[0], 100.0F);
    EXPECT_EQ(fast->TriplePercent()[0], 100.0F);
}

// The observer hears the count first, then each file as it is drawn; a file that fails is not
// reported drawn, and the run stops there.
TEST(Run, ReportsTheCountThenEachFileDrawn) {
    TempDir dir;
    const std::vector<std::string> paths = {dir.File("a", "first file"), dir.Path("missing"),
                                            dir.File("b", "ab"), dir.File("c", "never reached")};
    auto tables = std::make_unique<PercentTables>();
    TBitmap picture;
    std::vector<std::string> heard;
    RunObserver observer;
    observer.begun = [&](std::size_t count) { heard.push_back("begun " + std::to_string(count)); };
    observer.starting = [&](std::size_t index, const std::string&) {
        heard.push_back("starting " + std::to_string(index));
    };
    observer.drawn = [&](std::size_t index) { heard.push_back("drawn " + std::to_string(index)); };
    EXPECT_THROW(RunAnalysis(*tables, picture, RunRequest{40, 30, 100, paths}, observer),
                 EZeroDivide);
    EXPECT_EQ(heard, (std::vector<std::string>{"begun 4", "starting 0", "drawn 0", "starting 1",
                                               "drawn 1", "starting 2"}));
}

// A stop asked for during a run ends it with kStopped before the next block or the next file,
// whichever comes first: nothing after that point is reported, and the cache keeps nothing of the
// run. A run that is not stopped keeps what it read, even when it fails at a later file.
TEST(Run, StopsAtTheChosenBlockOrFileAndKeepsNothing) {
    TempDir dir;
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const std::string large = dir.File("large", RandomBytes(8 * kMiB, 41));
    const std::vector<std::string> paths = {dir.File("small", RandomBytes(5000, 42)), large,
                                            dir.File("last", RandomBytes(3000, 43))};
    auto tables = std::make_unique<PercentTables>();
    struct Case {
        const char* what;
        std::size_t stopFile;     // the file during whose reading or drawing the stop comes
        std::uint64_t stopBytes;  // bytes of it read when the stop comes; 0: once it is drawn
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        {"at the third block of the large file",
         1,
         3 * kMiB,
         {"starting 0", "drawn 0", "starting 1"}},
        {"at its first block", 1, 1, {"starting 0", "drawn 0", "starting 1"}},
        {"between files", 0, 0, {"starting 0", "drawn 0"}},
        {"after the large file", 1, 0, {"starting 0", "drawn 0", "starting 1", "drawn 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultCache cache(ResultCache::DefaultBudget(), std::chrono::hours(-1));
        std::stop_source stop;
        std::vector<std::string> heard;
        std::uint64_t lastRead = 0;
        RunObserver observer;
        observer.starting = [&](std::size_t index, const std::string&) {
            heard.push_back("starting " + std::to_string(index));
        };
        observer.reading = [&](std::size_t index, std::uint64_t done, std::uint64_t) {
            if (index == 1) lastRead = done;
            if (index == c.stopFile && c.stopBytes != 0 && done >= c.stopBytes) stop.request_stop();
        };
        observer.drawn = [&](std::size_t index) {
            heard.push_back("drawn " + std::to_string(index));
            if (index == c.stopFile && c.stopBytes == 0) stop.request_stop();
        };
        RunRequest request{60, 40, 100, paths};
        request.cache = &cache;
        request.stop = stop.get_token();
        TBitmap picture;
        EXPECT_EQ(RunAnalysis(*tables, picture, request, observer), RunOutcome::kStopped);
        EXPECT_EQ(heard, c.heard);
        if (c.stopBytes != 0) {
            EXPECT_LT(lastRead, 8 * kMiB);  // stopped within the file
        }
        EXPECT_EQ(cache.Entries(), 0u);
    }

    // Not stopped, the same run keeps every file; failing at a later file, the files before it.
    ResultCache cache(ResultCache::DefaultBudget(), std::chrono::hours(-1));
    RunRequest request{60, 40, 100, paths};
    request.cache = &cache;
    std::vector<std::uint64_t> reads;
    RunObserver observer;
    observer.reading = [&](std::size_t index, std::uint64_t done, std::uint64_t) {
        if (index == 1) reads.push_back(done);
    };
    TBitmap picture;
    EXPECT_EQ(RunAnalysis(*tables, picture, request, observer), RunOutcome::kDone);
    EXPECT_EQ(cache.Entries(), 3u);
    // The large file's reading is reported block by block, ascending, up to its length.
    ASSERT_GE(reads.size(), 2u);
    EXPECT_TRUE(std::ranges::is_sorted(reads));
    EXPECT_EQ(reads.back(), 8 * kMiB);

    ResultCache failing(ResultCache::DefaultBudget(), std::chrono::hours(-1));
    const std::vector<std::string> withShort = {paths[0], dir.File("two", "ab")};
    RunRequest failed{60, 40, 100, withShort};
    failed.cache = &failing;
    EXPECT_THROW(RunAnalysis(*tables, picture, failed), EZeroDivide);
    EXPECT_EQ(failing.Entries(), 1u);
}

// Files are read ahead of their turn, some way ahead; over a list far longer than that, every
// file's counts still reach the observer at its turn and are that file's own, its reading is
// reported at its turn on the run's thread, and a run that stops at a file returns with nothing
// after that file reported.
TEST(Run, EveryFileOfALongListArrivesInTurn) {
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (i == 7) {
            paths.push_back(dir.Path(name));  // names nothing
        } else {
            paths.push_back(
                dir.File(name, RandomBytes(3 + 997 * static_cast<std::size_t>(i),
                                           100 + static_cast<std::uint64_t>(i), 1 << (i % 9))));
        }
    }
    auto tables = std::make_unique<PercentTables>();
    auto reference = std::make_unique<PercentTables>();
    TBitmap picture;
    RunRequest request{200, 100, 100, paths};
    request.counts = true;
    const std::thread::id runner = std::this_thread::get_id();
    std::size_t current = 0;
    std::vector<std::size_t> analysed;
    std::vector<std::uint64_t> read(paths.size());
    RunObserver observer;
    observer.starting = [&](std::size_t index, const std::string&) { current = index; };
    observer.reading = [&](std::size_t index, std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(std::this_thread::get_id(), runner);
        EXPECT_EQ(index, current);
        EXPECT_LE(done, total);
        read[index] = done;
    };
    observer.analysed = [&](std::size_t index, const std::string& path, const PercentTables&,
                            const std::shared_ptr<const FileCounts>& counts) {
        EXPECT_EQ(index, current);
        EXPECT_EQ(path, paths[index]);
        analysed.push_back(index);
        ASSERT_NE(counts, nullptr);
        // The file's counts as an analysis of it alone, at once, gives them.
        FileCounts alone;
        CalcPercents(*reference, path, {}, &alone);
        EXPECT_EQ(counts->size, alone.size) << path;
        for (const Table table : kAllTables)
            EXPECT_EQ(EntriesOf(counts->Of(table)), EntriesOf(alone.Of(table))) << path;
    };
    // What each column shows, by file, as text.
    std::vector<std::string> columns;
    observer.columns = [&](std::size_t index, const DrawnFile& file) {
        EXPECT_EQ(index, current);
        std::string shown;
        for (std::size_t t = 0; t < 3; ++t) {
            shown += std::to_string(file.positions[t]) + ":";
            for (const Entry& e : file.columns[t])
                shown += " " + std::to_string(e.index) + "x" + std::to_string(e.count);
        }
        columns.push_back(shown);
    };
    RunAnalysis(*tables, picture, request, observer);
    EXPECT_EQ(analysed.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(read[i], i == 7 ? 0 : 3 + 997 * i) << paths[i];

    // Without an observer of the tables, the files are drawn from their counts alone: the same
    // picture, the same columns, and each read reported at its turn.
    const std::vector<std::uint32_t> drawn(picture.Data().begin(), picture.Data().end());
    const std::vector<std::string> shown = std::exchange(columns, {});
    std::ranges::fill(read, 0);
    RunObserver unseen = observer;
    unseen.analysed = nullptr;
    unseen.starting = [&](std::size_t index, const std::string&) {
        current = index;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // shares listed ahead
    };
    RunAnalysis(*tables, picture, request, unseen);
    EXPECT_TRUE(std::ranges::equal(picture.Data(), drawn));
    EXPECT_EQ(columns, shown);
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(read[i], i == 7 ? 0 : 3 + 997 * i) << paths[i];

    // Cut to 2 bytes, file 3 stops the run: nothing after it arrives, and the run returns.
    paths[3] = dir.File("short", "ab");
    analysed.clear();
    EXPECT_THROW(RunAnalysis(*tables, picture, request, observer), EZeroDivide);
    EXPECT_EQ(analysed, (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace bytedist

namespace bytedist {
namespace {

// The profile comes from the run's own reading of each file, whichever way the file is read
// (whole and counted ahead, the last one into the tables, a large one block by block on two
// threads, a cached one read again): the same rows as the file profiled on its own, all of a
// file before it is reported analysed, and files named wrongly give none. Where the file system
// tells holes, a block of the sparse file that lies in one is counted without being read, and its
// profile still sees the zeros the file reads as.
TEST(Run, ProfilesEachFileFromTheSameReading) {
    TempDir dir;
    const std::string sparse = dir.File("sparse", RandomBytes(3000, 25, 256));
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string tail = RandomBytes(3000, 26, 256);
        const off_t end = off_t{3} << 20;
        EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), end), static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    // Random bytes with a run of zeros across the 1 MiB boundary where the large file's blocks
    // meet.
    const std::string large =
        RandomBytes(1000000, 21, 64) + std::string(200000, '\0') + RandomBytes(1100000, 22, 256);
    const std::vector<std::string> paths = {dir.File("small", RandomBytes(5000, 23, 16)),
                                            dir.Path("missing"),
                                            dir.File("large", large),
                                            dir.File("abc", "abc"),
                                            sparse,
                                            dir.File("last", RandomBytes(70000, 24, 256))};
    for (const ProfileBlocks blocks : {ProfileBlocks{1024, 1024}, ProfileBlocks{4096, 1000}}) {
        std::vector<std::vector<ProfileRow>> expected(paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            ProfileFile(paths[i], blocks, [&](std::span<const ProfileRow> rows) {
                expected[i].insert(expected[i].end(), rows.begin(), rows.end());
            });
        }
        ResultCache cache(ResultCache::DefaultBudget(), std::chrono::hours(-1));
        for (const bool cached : {false, true}) {
            for (const bool tablesSeen : {false, true}) {
                std::vector<std::vector<ProfileRow>> got(paths.size());
                std::vector<std::size_t> analysed;
                ProfileRequest profile{
                    blocks, [&](std::size_t index, std::span<const ProfileRow> rows) {
                        EXPECT_EQ(analysed.size(), index);
                        got[index].insert(got[index].end(), rows.begin(), rows.end());
                    }};
                RunRequest request{60, 40, 100, paths};
                request.profile = &profile;
                request.cache = cached ? &cache : nullptr;
                RunObserver observer;
                if (tablesSeen) {
                    observer.analysed = [&](std::size_t index, const std::string&,
                                            const PercentTables&,
                                            const std::shared_ptr<const FileCounts>&) {
                        analysed.push_back(index);
                    };
                } else {
                    observer.drawn = [&](std::size_t index) { analysed.push_back(index); };
                }
                auto tables = std::make_unique<PercentTables>();
                TBitmap picture;
                RunAnalysis(*tables, picture, request, observer);
                for (std::size_t i = 0; i < paths.size(); ++i) {
                    SCOPED_TRACE(paths[i] + (cached ? ", cached" : "") +
                                 (tablesSeen ? ", tables seen" : ""));
                    ASSERT_EQ(got[i].size(), expected[i].size());
                    for (std::size_t r = 0; r < got[i].size(); ++r) {
                        EXPECT_EQ(got[i][r].offset, expected[i][r].offset);
                        EXPECT_EQ(got[i][r].length, expected[i][r].length);
                        EXPECT_EQ(got[i][r].entropyBits, expected[i][r].entropyBits);
                    }
                }
                EXPECT_TRUE(got[1].empty());
            }
        }
    }
}

}  // namespace
}  // namespace bytedist
