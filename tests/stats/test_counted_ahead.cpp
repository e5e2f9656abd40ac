// Files counted ahead of their turn, in another thread: the same analysis as reading them at
// their turn.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "stats/analysis.h"
#include "stats/counted_ahead.h"
#include "stats/tables.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using test_support::RandomBytes;
using test_support::TempDir;

namespace fs = std::filesystem;

bool SameBits(std::span<const float> a, std::span<const float> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

bool SameTables(const PercentTables& a, const PercentTables& b) {
    return SameBits(a.BytePercent(), b.BytePercent()) &&
           SameBits(a.PairPercent(), b.PairPercent()) &&
           SameBits(a.TriplePercent(), b.TriplePercent());
}

// Counted ahead, in another thread, and added later, a file gives what its analysis at the time of
// counting gives: the same tables, counts, opened file, last progress and error, whether it was
// counted ahead or left to be read (too large) or not there at all; and a change to the file
// after the count does not reach the tables.
TEST(CalcPercents, CountedAheadIsTheAnalysisOfTheFileAsItWasThen) {
    TempDir dir;
    fs::create_directory(dir.Path("folder"));
    auto shared = std::make_unique<PercentTables>();
    PercentTables& direct = *shared;
    auto ahead = std::make_unique<PercentTables>();
    struct Outcome {
        std::uint64_t size = 0;
        std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>> entries;
        ino_t inode = 0;
        std::uint64_t progress = 0;
        std::string error;
    };
    const auto outcome = [](const FileCounts& counts, const OpenedFile& opened,
                            std::uint64_t progress, std::string error) {
        Outcome out{counts.size, {}, opened.status.st_ino, progress, std::move(error)};
        for (const Table table : kAllTables) {
            out.entries.emplace_back();
            counts.Of(table).ForEach(
                [&](std::uint32_t i, std::uint64_t c) { out.entries.back().emplace_back(i, c); });
        }
        return out;
    };
    const auto analyse = [&](PercentTables& tables, auto&& what) {
        ClearTables(tables);
        FileCounts counts;
        OpenedFile opened;
        std::uint64_t last = 0;
        std::string error;
        try {
            CalcPercents(
                tables, std::forward<decltype(what)>(what),
                [&](std::uint64_t done, std::uint64_t) { last = done; }, &counts, &opened);
        } catch (const Exception& e) {
            error = e.Message();
        }
        return outcome(counts, opened, last, error);
    };
    for (const std::string& p :
         {dir.File("random", RandomBytes(70000, 31)), dir.File("skewed", RandomBytes(9000, 32, 4)),
          dir.File("large", RandomBytes((1u << 20) + 1, 33)), dir.File("three", "abc"),
          dir.File("two", "ab"), dir.Path("missing"), dir.Path("folder")}) {
        std::optional<CountedAhead> counted;
        std::thread([&] { counted = CountedAhead::Count(p); }).join();
        const Outcome a = analyse(*ahead, std::move(*counted));
        const Outcome d = analyse(direct, p);
        EXPECT_EQ(a.size, d.size) << p;
        EXPECT_EQ(a.entries, d.entries) << p;
        EXPECT_EQ(a.inode, d.inode) << p;
        EXPECT_EQ(a.progress, d.progress) << p;
        EXPECT_EQ(a.error, d.error) << p;
        EXPECT_TRUE(SameTables(direct, *ahead)) << p;

        // Anything but a large file is read whole ahead, and its analysis is had without tables;
        // the counts of a file counted whole can be looked at before they are taken.
        CountedAhead again = CountedAhead::Count(p);
        ASSERT_EQ(again.Whole(), p != dir.Path("large")) << p;
        const FileCounts* seen = again.Counts();
        EXPECT_EQ(seen != nullptr, again.Whole() && d.error.empty() && d.size != 0) << p;
        if (seen != nullptr) {
            EXPECT_EQ(outcome(*seen, {}, 0, "").entries, d.entries) << p;
        }
        if (!again.Whole()) {
            EXPECT_THROW(CountsOf(std::move(again)), std::logic_error);
            continue;
        }
        OpenedFile opened;
        std::uint64_t last = 0;
        std::string error;
        FileCounts counts;
        try {
            counts = CountsOf(
                std::move(again), [&](std::uint64_t done, std::uint64_t) { last = done; }, &opened);
        } catch (const Exception& e) {
            error = e.Message();
        }
        const Outcome w = outcome(counts, opened, last, error);
        EXPECT_EQ(w.size, d.size) << p;
        EXPECT_EQ(w.entries, d.entries) << p;
        EXPECT_EQ(w.inode, d.inode) << p;
        EXPECT_EQ(w.progress, d.progress) << p;
        EXPECT_EQ(w.error, d.error) << p;
    }

    const std::string p = dir.File("changing", RandomBytes(5000, 34));
    CountedAhead counted = CountedAhead::Count(p);
    dir.File("changing", RandomBytes(5000, 35));
    const Outcome a = analyse(*ahead, std::move(counted));
    const Outcome d = analyse(direct, dir.File("as-it-was", RandomBytes(5000, 34)));
    EXPECT_EQ(a.entries, d.entries);
    EXPECT_TRUE(SameTables(direct, *ahead));
}

}  // namespace
}  // namespace bytedist
