// Runs that find files in the result cache against runs that read every file: the same pictures,
// steps and errors, while files are changed, replaced and truncated between runs; and the rules
// by which a result is kept, found and let go.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "run/analysis_run.h"
#include "run/result_cache.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using namespace std::chrono_literals;
using test_support::RandomBytes;
using test_support::TempDir;

// A margin well above the kernel's timestamp tick; the files are left to settle that long before
// the first cached run, so that what it reads is kept.
constexpr auto kMargin = 50ms;

void Settle() { std::this_thread::sleep_for(kMargin + 30ms); }

// What a run leaves: the picture, the steps it reported and the error that stopped it.
struct Outcome {
    std::vector<std::uint32_t> pixels;
    std::vector<std::string> steps;
    std::string error;

    bool operator==(const Outcome&) const = default;
};

Outcome RunOnce(PercentTables& tables, const std::vector<std::string>& paths, int width, int height,
                int scale, SharesDrawn shares, ResultCache* cache) {
    Outcome out;
    TBitmap picture;
    RunObserver observer;
    observer.begun = [&](std::size_t n) { out.steps.push_back("begun " + std::to_string(n)); };
    observer.drawn = [&](std::size_t i) { out.steps.push_back("drawn " + std::to_string(i)); };
    RunRequest request{width, height, scale, paths};
    request.shares = shares;
    request.cache = cache;
    try {
        RunAnalysis(tables, picture, request, observer);
    } catch (const Exception& e) {
        out.error = e.Message();
    }
    out.pixels.assign(picture.Data().begin(), picture.Data().end());
    return out;
}

class CachedRuns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cachedTables_ = std::make_unique<PercentTables>();
        plainTables_ = std::make_unique<PercentTables>();
    }
    static void TearDownTestSuite() {
        cachedTables_.reset();
        plainTables_.reset();
    }

    // Runs the paths with the cache and without it and expects the same outcome; returns it.
    Outcome Both(const std::vector<std::string>& paths, int width, int height, int scale,
                 SharesDrawn shares = SharesDrawn::kAccumulated) {
        const Outcome cached =
            RunOnce(*cachedTables_, paths, width, height, scale, shares, &cache_);
        const Outcome plain = RunOnce(*plainTables_, paths, width, height, scale, shares, nullptr);
        EXPECT_EQ(cached.steps, plain.steps);
        EXPECT_EQ(cached.error, plain.error);
        EXPECT_TRUE(cached.pixels == plain.pixels) << width << "x" << height << " scale " << scale;
        return cached;
    }

    ResultCache cache_{ResultCache::DefaultBudget(), kMargin};
    static inline std::unique_ptr<PercentTables> cachedTables_;
    static inline std::unique_ptr<PercentTables> plainTables_;
};

// Unchanged files come from the cache in every later run, at every size, scale and kind of share;
// a file changed in place, replaced by another (new inode), truncated or cut to 2 bytes between
// runs is read again, and the runs go on as if nothing had been kept.
TEST_F(CachedRuns, DrawWhatReadingDraws) {
    TempDir dir;
    const std::vector<std::string> paths = {
        dir.File("small", RandomBytes(5000, 1, 256)), dir.File("abc", "abc"), dir.Path("missing"),
        dir.File("skewed", RandomBytes(1500000, 2, 4)),
        dir.File("large", RandomBytes(20u << 20, 3, 256)),
        // kept with its pairs dense
        dir.File("medium", RandomBytes(300000, 6, 256)), dir.File("tail", RandomBytes(700, 4))};
    Settle();

    Both(paths, 969, 449, 100);
    EXPECT_EQ(cache_.Entries(), 6u);
    std::uint64_t hits = cache_.Hits();
    // A resize's two runs, new scales, exact shares: all from the cache.
    Both(paths, 969, 449, 100);
    Both(paths, 700, 300, 100);
    Both(paths, 700, 300, 9);
    Both(paths, 700, 300, 1);  // where the smallest shares show
    Both(paths, 500, 200, 30, SharesDrawn::kExact);
    EXPECT_EQ(cache_.Hits() - hits, 5u * 6u);

    // Changed in place, same size; replaced by a new file of the same size; truncated.
    {
        std::FILE* f = std::fopen(paths[0].c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fputs("changed", f);
        std::fclose(f);
    }
    const std::string replacement = dir.File("replacement", RandomBytes(700, 5));
    std::filesystem::rename(replacement, paths[6]);
    std::filesystem::resize_file(paths[3], 100000);
    hits = cache_.Hits();
    Both(paths, 969, 449, 100);
    EXPECT_EQ(cache_.Hits() - hits, 3u);  // abc, large and medium only
    // Read just after their change, the changed files are read again until they have settled.
    Settle();
    Both(paths, 969, 449, 100);
    hits = cache_.Hits();
    Both(paths, 969, 449, 100);
    EXPECT_EQ(cache_.Hits() - hits, 6u);

    // A file that became 2 bytes long stops the run at it, as it always has; the next files are
    // not drawn, and once it is long again the run goes through.
    std::filesystem::resize_file(paths[3], 2);
    const Outcome stopped = Both(paths, 969, 449, 100);
    EXPECT_EQ(stopped.error, "Floating point division by zero");
    EXPECT_EQ(stopped.steps,
              (std::vector<std::string>{"begun 7", "drawn 0", "drawn 1", "drawn 2"}));
    Both(paths, 640, 480, 100);  // the second run of that resize
    std::filesystem::resize_file(paths[3], 3000);
    EXPECT_EQ(Both(paths, 969, 449, 100).error, "");
}

// The readout's columns are the same whether a file was read or found.
TEST_F(CachedRuns, ColumnsAreTheSameFromTheCache) {
    TempDir dir;
    const std::vector<std::string> paths = {dir.File("skewed", RandomBytes(300000, 7, 8)),
                                            dir.File("text", "the quick brown fox")};
    Settle();
    const auto columns = [&](ResultCache* cache) {
        std::vector<DrawnFile> files;
        TBitmap picture;
        RunObserver observer;
        observer.columns = [&](std::size_t, DrawnFile file) { files.push_back(std::move(file)); };
        RunRequest request{969, 449, 100, paths};
        request.cache = cache;
        RunAnalysis(*cachedTables_, picture, request, observer);
        return files;
    };
    const std::vector<DrawnFile> read = columns(&cache_);
    ASSERT_EQ(cache_.Entries(), 2u);
    const std::vector<DrawnFile> found = columns(&cache_);
    ASSERT_EQ(found.size(), read.size());
    for (std::size_t f = 0; f < read.size(); ++f) {
        EXPECT_EQ(found[f].positions, read[f].positions);
        for (std::size_t t = 0; t < 3; ++t) {
            ASSERT_EQ(found[f].columns[t].size(), read[f].columns[t].size());
            for (std::size_t c = 0; c < read[f].columns[t].size(); ++c) {
                EXPECT_EQ(found[f].columns[t][c].index, read[f].columns[t][c].index);
                EXPECT_EQ(found[f].columns[t][c].count, read[f].columns[t][c].count);
            }
        }
    }
}

// A result is kept only when the file's change time lies more than the margin before the read
// began: a change in the same timestamp tick could otherwise leave the state as it was.
TEST(ResultCache, KeepsOnlyWhatWasReadAfterTheFileSettled) {
    struct Row {
        const char* name;
        timespec changed;
        timespec readBegan;
        bool kept;
    };
    const Row rows[] = {
        {"same instant", {100, 0}, {100, 0}, false},
        {"within the margin", {100, 0}, {101, 999999999}, false},
        {"exactly the margin", {100, 500}, {102, 500}, false},
        {"just beyond it", {100, 500}, {102, 501}, true},
        {"long before", {100, 0}, {5000, 0}, true},
        {"changed after the read began", {200, 0}, {100, 0}, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ReadAfterSettled(row.changed, row.readBegan, 2s), row.kept) << row.name;
    }

    // The same rule where it is applied, with the file's real status.
    TempDir dir;
    const std::string path = dir.File("f", "some bytes");
    OpenedFile opened;
    ASSERT_EQ(::stat(path.c_str(), &opened.status), 0);
    auto counts = std::make_shared<FileCounts>();
    counts->size = 10;
    ResultCache cache(1 << 20, 2s);
    opened.readBegan = opened.status.st_ctim;
    opened.readBegan.tv_sec += 1;
    cache.Store(path, opened, counts);
    EXPECT_EQ(cache.Find(path), nullptr);
    opened.readBegan.tv_sec += 2;
    cache.Store(path, opened, counts);
    EXPECT_EQ(cache.Find(path), counts);
    // Any change of state lets the result go.
    ::truncate(path.c_str(), 3);
    EXPECT_EQ(cache.Find(path), nullptr);
    EXPECT_EQ(cache.Entries(), 0u);
}

// Within its budget the cache lets the least recently used results go first; a result larger
// than the whole budget is not kept.
TEST(ResultCache, EvictsTheLeastRecentlyUsed) {
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<OpenedFile> opened(4);
    for (int i = 0; i < 4; ++i) {
        paths.push_back(dir.File("f" + std::to_string(i), "abcdef"));
        ASSERT_EQ(::stat(paths.back().c_str(), &opened[i].status), 0);
        opened[i].readBegan = opened[i].status.st_ctim;
        opened[i].readBegan.tv_sec += 10;
    }
    const auto counts = [](std::size_t entries) {
        auto c = std::make_shared<FileCounts>();
        c->size = entries + 2;
        std::vector<std::uint32_t> index(entries);
        std::iota(index.begin(), index.end(), 0u);
        c->triples =
            TableCounts(Table::kTriple, std::move(index), std::vector<std::uint64_t>(entries, 1));
        return c;
    };
    const auto one = counts(1000);
    const std::size_t perEntry = one->MemoryBytes() + 1000;  // with room for the bookkeeping
    ResultCache cache(2 * perEntry + perEntry / 2, 1s);
    cache.Store(paths[0], opened[0], counts(1000));
    cache.Store(paths[1], opened[1], counts(1000));
    EXPECT_NE(cache.Find(paths[0]), nullptr);  // now the most recently used
    cache.Store(paths[2], opened[2], counts(1000));
    EXPECT_NE(cache.Find(paths[0]), nullptr);
    EXPECT_EQ(cache.Find(paths[1]), nullptr);
    EXPECT_NE(cache.Find(paths[2]), nullptr);
    EXPECT_LE(cache.MemoryBytes(), 2 * perEntry + perEntry / 2);
    cache.Store(paths[3], opened[3], counts(3000));
    EXPECT_EQ(cache.Find(paths[3]), nullptr);
    EXPECT_EQ(cache.Entries(), 2u);
}

}  // namespace
}  // namespace bytedist
