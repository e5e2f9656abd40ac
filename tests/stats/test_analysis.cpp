// The analysis of files into the tables: known values, failures that leave the tables alone, and
// the counting analysis against the literal one, bit for bit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "stats/accumulate.h"
#include "stats/analysis.h"
#include "stats/apply_counts.h"
#include "stats/counted_ahead.h"
#include "stats/counting_sum.h"
#include "stats/large_counting.h"
#include "stats/share.h"
#include "stats/tables.h"
#include "stats/triple_counting.h"
#include "stats/wrapping_counters.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace bytedist {
namespace {

using test_support::RandomBytes;
using test_support::TempDir;

namespace fs = std::filesystem;

// One set of tables for the whole suite: they are 64 MiB.
PercentTables& Shared() {
    static PercentTables tables;
    return tables;
}

bool SameBits(std::span<const float> a, std::span<const float> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

struct Snapshot {
    std::vector<float> bytes, pairs, triples;
    explicit Snapshot(const PercentTables& t)
        : bytes(t.BytePercent().begin(), t.BytePercent().end()),
          pairs(t.PairPercent().begin(), t.PairPercent().end()),
          triples(t.TriplePercent().begin(), t.TriplePercent().end()) {}
    bool Equals(const PercentTables& t) const {
        return SameBits(bytes, t.BytePercent()) && SameBits(pairs, t.PairPercent()) &&
               SameBits(triples, t.TriplePercent());
    }
};

std::size_t NonZero(std::span<const float> table) {
    std::size_t n = 0;
    for (float v : table) n += v != 0.0f;
    return n;
}

constexpr std::uint32_t Pair(int a, int b) { return static_cast<std::uint32_t>(a << 8 | b); }
constexpr std::uint32_t Triple(int a, int b, int c) {
    return static_cast<std::uint32_t>(a << 16 | b << 8 | c);
}

TEST(CalcPercents, SmallFilesGiveTheExpectedEntries) {
    TempDir dir;
    PercentTables& t = Shared();

    ClearTables(t);
    CalcPercents(t, dir.File("abc", "abc"));
    for (int b : {97, 98, 99}) EXPECT_EQ(t.BytePercent()[b], 33.333332f);
    EXPECT_EQ(t.PairPercent()[Pair(97, 98)], 50.0f);
    EXPECT_EQ(t.PairPercent()[Pair(98, 99)], 50.0f);
    EXPECT_EQ(t.TriplePercent()[Triple(97, 98, 99)], 100.0f);
    EXPECT_EQ(NonZero(t.BytePercent()) + NonZero(t.PairPercent()) + NonZero(t.TriplePercent()), 6u);

    // The same file again without clearing: every entry twice its single value.
    CalcPercents(t, dir.Path("abc"));
    for (int b : {97, 98, 99}) EXPECT_EQ(t.BytePercent()[b], 66.666664f);
    EXPECT_EQ(t.PairPercent()[Pair(97, 98)], 100.0f);
    EXPECT_EQ(t.TriplePercent()[Triple(97, 98, 99)], 200.0f);

    ClearTables(t);
    CalcPercents(t, dir.File("aaa", "aaa"));
    EXPECT_EQ(t.BytePercent()[97], 100.0f);
    EXPECT_EQ(t.PairPercent()[Pair(97, 97)], 100.0f);
    EXPECT_EQ(t.TriplePercent()[Triple(97, 97, 97)], 100.0f);

    ClearTables(t);
    CalcPercents(t, dir.File("four", "abcd"));
    EXPECT_EQ(t.BytePercent()[100], 25.0f);
    EXPECT_EQ(t.PairPercent()[Pair(99, 100)], 33.333332f);
    EXPECT_EQ(t.TriplePercent()[Triple(98, 99, 100)], 50.0f);
}

TEST(CalcPercents, LongRunsOfOneByteShowTheRounding) {
    TempDir dir;
    PercentTables& t = Shared();
    struct Case {
        std::size_t length;
        float byte, pair, triple;
    };
    // 1,000,000 bytes take the sorting path, 10,000,000 the counting path.
    for (const Case& c :
         {Case{1000000, 99.32731f, 99.32721f, 99.32711f}, Case{10000000, 93.66509f, 0.0f, 0.0f}}) {
        ClearTables(t);
        CalcPercents(t, dir.File("same", std::string(c.length, 'x')));
        EXPECT_EQ(t.BytePercent()['x'], c.byte) << c.length;
        if (c.pair != 0.0f) {
            EXPECT_EQ(t.PairPercent()[Pair('x', 'x')], c.pair);
            EXPECT_EQ(t.TriplePercent()[Triple('x', 'x', 'x')], c.triple);
        }
    }
}

TEST(CalcPercents, WhatIsNotAnAnalysableFileLeavesTheTablesAlone) {
    TempDir dir;
    PercentTables& t = Shared();
    ClearTables(t);
    CalcPercents(t, dir.File("seed", "seed data"));
    const Snapshot before(t);

    ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.Path("nowhere").c_str(), dir.Path("dangling").c_str()), 0);
    fs::create_directory(dir.Path("folder"));
    // Quietly skipped: no error, no change. The FIFO has no writer and must not block.
    for (const std::string& p :
         {dir.Path("missing"), dir.Path("folder"), dir.Path("fifo"), dir.Path("dangling"),
          dir.Path("seed") + "/below-a-file", std::string("/dev/null")}) {
        EXPECT_NO_THROW(CalcPercents(t, p)) << p;
        EXPECT_TRUE(before.Equals(t)) << p;
    }
    // Too short for three shares: division by zero before anything is read.
    for (const std::string& content : {std::string(), std::string("a"), std::string("ab")}) {
        const std::string p = dir.File("short", content);
        EXPECT_THROW(CalcPercents(t, p), EZeroDivide) << content.size();
        EXPECT_THROW(CalcPercentsLiteral(t, p), EZeroDivide) << content.size();
        EXPECT_TRUE(before.Equals(t)) << content.size();
    }
    try {
        CalcPercents(t, dir.File("empty", ""));
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Floating point division by zero");
    }
}

// The status handed out is that of the file read (a link followed to it), taken before the read
// began; a path that names no file leaves it alone.
TEST(CalcPercents, TellsWhatWasOpenedAndWhenTheReadBegan) {
    TempDir dir;
    PercentTables& t = Shared();
    ClearTables(t);
    const std::string path = dir.File("data", RandomBytes(3000, 8));
    ASSERT_EQ(symlink(path.c_str(), dir.Path("link").c_str()), 0);
    struct stat expected {};
    ASSERT_EQ(::stat(path.c_str(), &expected), 0);
    timespec before{};
    ::clock_gettime(CLOCK_REALTIME, &before);
    OpenedFile opened;
    CalcPercents(t, dir.Path("link"), {}, nullptr, &opened);
    EXPECT_EQ(opened.status.st_ino, expected.st_ino);
    EXPECT_EQ(opened.status.st_dev, expected.st_dev);
    EXPECT_EQ(opened.status.st_size, 3000);
    EXPECT_EQ(opened.status.st_ctim.tv_sec, expected.st_ctim.tv_sec);
    EXPECT_EQ(opened.status.st_ctim.tv_nsec, expected.st_ctim.tv_nsec);
    const auto ns = [](const timespec& ts) { return ts.tv_sec * 1000000000LL + ts.tv_nsec; };
    EXPECT_GE(ns(opened.readBegan), ns(before));

    OpenedFile untouched;
    untouched.status.st_ino = 77;
    CalcPercents(t, dir.Path("missing"), {}, nullptr, &untouched);
    EXPECT_EQ(untouched.status.st_ino, 77u);
}

TEST(CalcPercents, UnreadableFileIsAnErrorNamingPathAndReason) {
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms(0755));
    const std::string p = dir.File("secret", "classified");
    ASSERT_EQ(chmod(p.c_str(), 0), 0);
    const int result = test_support::RunUnprivileged([&] {
        PercentTables& t = Shared();
        ClearTables(t);
        try {
            CalcPercents(t, p);
        } catch (const FileError& e) {
            const bool ok = e.Message() == "Cannot open file \"" + p + "\": Permission denied" &&
                            e.Error() == EACCES;
            return ok && NonZero(t.BytePercent()) == 0 ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(result, 0) << "1: no error, 2: wrong message, error number or tables changed";
}

// The file is cut short at the first report of progress, which the calling thread makes once it
// has counted a block. The other counting thread may, on a busy machine, have read the whole file
// by then: the analysis is then whole, must equal the literal one, and the cut is tried again.
TEST(CalcPercents, FileThatShrinksWhileReadIsAnErrorAndChangesNothing) {
    TempDir dir;
    PercentTables& t = Shared();
    const std::string content = RandomBytes(20u << 20, 5);
    const std::string whole = dir.File("whole", content);
    bool failed = false;
    for (int attempt = 0; attempt < 10 && !failed; ++attempt) {
        ClearTables(t);
        CalcPercents(t, dir.File("seed", "seed data"));
        const Snapshot before(t);
        const std::string p = dir.File("shrinking", content);
        bool truncated = false;
        try {
            CalcPercents(t, p, [&](std::uint64_t, std::uint64_t) {
                if (!truncated) truncated = truncate(p.c_str(), 9u << 20) == 0;
            });
            auto literal = std::make_unique<PercentTables>();
            ClearTables(*literal);
            CalcPercentsLiteral(*literal, dir.Path("seed"));
            CalcPercentsLiteral(*literal, whole);
            EXPECT_TRUE(Snapshot(*literal).Equals(t)) << "read whole before the cut";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      "Cannot read file \"" + p + "\": the file became shorter while it was read");
            EXPECT_TRUE(before.Equals(t));
            failed = true;
        }
        EXPECT_TRUE(truncated);
    }
    EXPECT_TRUE(failed) << "the cut never came before the end of the reading";

    // The counts of the failed file are gone: the next file is counted from zero.
    const std::string next = dir.File("next", RandomBytes(3u << 20, 6, 5));
    auto literal = std::make_unique<PercentTables>();
    ClearTables(t);
    ClearTables(*literal);
    CalcPercents(t, next);
    CalcPercentsLiteral(*literal, next);
    EXPECT_TRUE(Snapshot(*literal).Equals(t));
}

// Short of memory, the analysis of a large file (two counting threads) fails with bad_alloc and
// never takes the process down. Each limit runs in a child process; the limits sweep across the
// allocations the analysis makes.
TEST(CalcPercents, ShortOfMemoryIsAnErrorNeverACrash) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than any limit allows";
#else
    TempDir dir;
    const std::string p = dir.File("large", RandomBytes(20u << 20, 11));
    PercentTables& t = Shared();
    ClearTables(t);
    auto addressSpace = [] {
        std::ifstream status("/proc/self/status");
        std::string key;
        for (std::uint64_t kib = 0; status >> key;)
            if (key == "VmSize:" && status >> kib) return kib << 10;
        return std::uint64_t{0};
    };
    for (std::uint64_t headroom = 0; headroom <= (280u << 20); headroom += 6u << 20) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{addressSpace() + headroom, RLIM_INFINITY};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
            try {
                CalcPercents(t, p);
            } catch (const std::bad_alloc&) {
            } catch (...) {
                _exit(2);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << " with "
                                       << (headroom >> 20) << " MiB to spare";
        EXPECT_EQ(WEXITSTATUS(status), 0) << (headroom >> 20) << " MiB to spare";
    }
#endif
}

// Stretches of `stretch` bytes that take turns: random bytes, then bytes of an alphabet of three.
std::string Alternating(std::size_t n, std::size_t stretch, std::uint64_t seed) {
    std::string s;
    for (int turn = 0; s.size() < n; ++turn)
        s += RandomBytes(std::min(stretch, n - s.size()), seed + turn, turn % 2 == 0 ? 256 : 3);
    return s;
}

// The counting analysis equals the literal one bit for bit, also on tables that already hold the
// shares of earlier files, and on all of its paths: sorting small files; counting large ones
// block by block in two threads, each block straight or through buckets as its bytes vary, into
// counters that wrap and whose wraps are summed.
TEST(CalcPercents, EqualsTheLiteralAnalysis) {
    TempDir dir;
    auto literal = std::make_unique<PercentTables>();
    PercentTables& fast = Shared();
    struct Case {
        const char* what;
        std::string content;
    };
    std::vector<Case> files = {
        {"first, into tables that hold nothing: random, and few values whose counters wrap",
         Alternating(4u << 20, 1u << 20, 12)},
        {"three bytes", RandomBytes(3, 1)},
        {"small, few values", RandomBytes(1000, 2, 4)},
        {"small, random", RandomBytes(70000, 3)},
        {"largest sorted", RandomBytes(1u << 20, 4)},
        {"one byte past the sorted: a block of one byte", RandomBytes((1u << 20) + 1, 5, 3)},
        {"random: through buckets", RandomBytes(3u << 20, 6)},
        {"few values: straight, counters wrap", RandomBytes((5u << 20) + 3, 8, 4)},
    };
#if !defined(__SANITIZE_THREAD__)  // long, and the threads do nothing here the files above miss
    files.push_back({"random, a short last block", RandomBytes((17u << 20) + 5, 7)});
    files.push_back({"two values", RandomBytes(20u << 20, 9, 2)});
    files.push_back(
        {"buckets and straight by turns, across blocks", Alternating(9u << 20, 3u << 19, 10)});
    files.push_back({"one value: wraps summed", std::string(40u << 20, '\0')});
#endif
    ClearTables(fast);
    ClearTables(*literal);
    for (const Case& c : files) {
        SCOPED_TRACE(c.what);
        const std::string p = dir.File("f", c.content);
        // Not cleared in between: each file adds to what the earlier ones left. The first file
        // also hands out its counts, which are then kept as the tables are written.
        FileCounts counts;
        CalcPercents(fast, p, {}, &c == &files.front() ? &counts : nullptr);
        CalcPercentsLiteral(*literal, p);
        ASSERT_TRUE(SameBits(fast.BytePercent(), literal->BytePercent()));
        ASSERT_TRUE(SameBits(fast.PairPercent(), literal->PairPercent()));
        ASSERT_TRUE(SameBits(fast.TriplePercent(), literal->TriplePercent()));
    }
}

// Analyses run at once in several threads (as a Python module with the GIL released runs them)
// each take working space of their own, and each equals the literal analysis. Run twice, so that
// the second round reuses the space that the first gave back.
TEST(CalcPercents, AnalysesAtOnceInSeveralThreads) {
    TempDir dir;
    const std::string files[] = {dir.File("a", RandomBytes(3u << 20, 21)),
                                 dir.File("b", RandomBytes(5u << 20, 22, 4)),
                                 dir.File("c", Alternating(4u << 20, 1u << 20, 23))};
    std::vector<std::unique_ptr<PercentTables>> expected;
    for (const std::string& p : files) {
        expected.push_back(std::make_unique<PercentTables>());
        ClearTables(*expected.back());
        CalcPercentsLiteral(*expected.back(), p);
    }
    std::vector<std::unique_ptr<PercentTables>> tables;
    for (std::size_t i = 0; i < std::size(files); ++i)
        tables.push_back(std::make_unique<PercentTables>());
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < std::size(files); ++i) {
            threads.emplace_back([&, i] {
                ClearTables(*tables[i]);
                CalcPercents(*tables[i], files[i]);
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (std::size_t i = 0; i < std::size(files); ++i)
            EXPECT_TRUE(Snapshot(*expected[i]).Equals(*tables[i]))
                << files[i] << " round " << round;
    }
}

// A stop asked for while a file is read, during any report of its progress, leaves the tables as
// they were; asked for before, nothing is read.
TEST(CalcPercents, AStopLeavesTheTablesAsTheyWere) {
    TempDir dir;
    const std::string small = dir.File("small", RandomBytes(5000, 21));
    const std::string large = dir.File("large", RandomBytes(6u << 20, 22));
    PercentTables& tables = Shared();
    ClearTables(tables);
    CalcPercents(tables, small);
    const Snapshot before(tables);
    for (const std::uint64_t at :
         {std::uint64_t{1}, std::uint64_t{3} << 20, std::uint64_t{6} << 20}) {
        SCOPED_TRACE(at);
        std::stop_source stop;
        EXPECT_THROW(CalcPercents(
                         tables, large,
                         [&](std::uint64_t done, std::uint64_t) {
                             if (done >= at) stop.request_stop();
                         },
                         nullptr, nullptr, stop.get_token()),
                     AnalysisStopped);
        EXPECT_TRUE(before.Equals(tables));
    }
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(CalcPercents(tables, small, {}, nullptr, nullptr, stopped.get_token()),
                 AnalysisStopped);
    EXPECT_TRUE(before.Equals(tables));
}

// A triple's count is its counter, plus 256 for each listed wrap and each carry, plus 2^24 for
// each listed carry wrap, however often the wraps were summed and folded in between.
std::map<std::uint32_t, std::uint64_t> Read(const WrappingCounters& counters,
                                            const std::vector<std::uint32_t>& keys) {
    std::map<std::uint32_t, std::uint64_t> out;
    for (const std::uint32_t key : keys) {
        std::uint64_t k = counters.Counts()[key];
        if (counters.Carries() != nullptr) k += WrappingCounters::kWrap * counters.Carries()[key];
        if (k != 0) out[key] = k;
    }
    std::vector<std::pair<std::uint32_t, std::uint64_t>> wraps;
    counters.ListWraps(wraps);
    for (const auto& [key, n] : wraps) out[key] += n;
    return out;
}

// Every count the counters hold, in every counter, listed wrap and carry of the keys: as many as
// triples were counted when nothing else was.
std::uint64_t Total(const WrappingCounters& counters, const std::vector<std::uint32_t>& keys) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < kTripleEntries; ++i) total += counters.Counts()[i];
    std::vector<std::pair<std::uint32_t, std::uint64_t>> wraps;
    counters.ListWraps(wraps);
    for (const auto& wrap : wraps) total += wrap.second;
    if (counters.Carries() != nullptr)
        for (const std::uint32_t key : keys)
            total += WrappingCounters::kWrap * counters.Carries()[key];
    return total;
}

// Both ways of counting a block give the literal counts, whichever of them the block's bytes would
// choose.
TEST(TripleCounting, BothWaysCountABlockExactly) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "counted on one thread: nothing here for the thread sanitizer";
#endif
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"random", RandomBytes(kBlock + 2, 1)},
        {"four values", RandomBytes(kBlock + 2, 2, 4)},
        {"one value: counters wrap", std::string(kBlock + 2, 'x')},
        {"shorter than the look-ahead", RandomBytes(40, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        std::map<std::uint32_t, std::uint64_t> expected;
        for (std::size_t i = 2; i < c.bytes.size(); ++i)
            ++expected[std::uint32_t{data[i - 2]} << 16 | std::uint32_t{data[i - 1]} << 8 |
                       data[i]];
        std::vector<std::uint32_t> keys;
        for (const auto& entry : expected) keys.push_back(entry.first);
        // Every triple counted once, and nothing else: the expected entries, and as many counts
        // in all as there are triples.
        WrappingCounters direct;
        CountDirect(data, 2, c.bytes.size(), direct);
        EXPECT_EQ(Read(direct, keys), expected);
        EXPECT_EQ(Total(direct, keys), c.bytes.size() - 2);
        // The space a block is given, and half of it: every bucket then overflows midway, and
        // what does not fit is counted straight.
        for (const std::size_t space : {BucketSpace(c.bytes.size()), c.bytes.size() / 2}) {
            SCOPED_TRACE(space);
            WrappingCounters bucketed;
            std::vector<std::uint16_t> buckets(space);
            CountBucketed(data, 2, c.bytes.size(), bucketed, buckets);
            EXPECT_EQ(Read(bucketed, keys), expected);
            EXPECT_EQ(Total(bucketed, keys), c.bytes.size() - 2);
        }
    }
}

// Buckets for blocks of nearly all distinct triples only.
TEST(TripleCounting, BucketsForBlocksOfNearlyAllDistinctTriples) {
    const auto many = [](const std::string& block) {
        return ManyDistinct(reinterpret_cast<const std::uint8_t*>(block.data()), 2, block.size());
    };
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    EXPECT_TRUE(many(RandomBytes(kBlock, 4)));
    EXPECT_FALSE(many(RandomBytes(kBlock, 5, 16)));  // 4,096 triples
    EXPECT_FALSE(many(std::string(kBlock / 2, 'a') + RandomBytes(kBlock / 2, 6)));
    EXPECT_FALSE(many(RandomBytes(1000, 7)));  // too short to sample
}

// Counts stay exact through wraps, their sums and their carries, whether a key is added one by
// one (summed every 1,000 adds, as the analysis does between blocks) or as a run at once.
TEST(WrappingCounters, CountsExactlyThroughWrapsSumsAndCarries) {
    struct Case {
        const char* what;
        WrapLimits limits;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> adds;  // (key, times), in turn
        bool atOnce;  // each add's first one by one, the rest as one run
    };
    const Case cases[] = {
        {"below a wrap, at one, past one",
         {},
         {{1, 255}, {2, 256}, {0xFFFFFF, 1000}, {1, 1}},
         false},
        {"wraps summed", {4, 1000}, {{7, 5000}, {9, 300}, {7, 70000}, {0, 256}}, false},
        {"sums folded into carries",
         {2, 2},
         {{5, 100000}, {6, 600}, {5, 256}, {0xABCDEF, 513}},
         false},
        {"carries that wrap", {1, 1}, {{3, (std::uint64_t{1} << 24) * 2 + 777}, {4, 65536}}, false},
        {"at once: below a wrap, to one exactly, past several",
         {},
         {{1, 255}, {2, 256}, {1, 1}, {3, 5000}},
         true},
        {"at once: onto a counter that holds counts", {}, {{4, 200}, {4, 100}, {4, 256 * 3}}, true},
        {"at once: wraps summed", {1, 1000}, {{7, 5000}, {9, 300}, {7, 70000}}, true},
        {"at once: folded into carries that wrap",
         {1, 1},
         {{3, (std::uint64_t{1} << 33) + 77}, {5, 700}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WrappingCounters counters(c.limits);
        std::map<std::uint32_t, std::uint64_t> expected;
        std::vector<std::uint32_t> keys;
        for (const auto& [key, times] : c.adds) {
            if (c.atOnce) {
                counters.Add(key);
                counters.AddMany(key, times - 1);
            } else {
                for (std::uint64_t i = 0; i < times; ++i) {
                    counters.Add(key);
                    if (i % 1000 == 999) counters.SumIfLong();
                }
            }
            counters.SumIfLong();
            expected[key] += times;
            keys.push_back(key);
        }
        EXPECT_EQ(Read(counters, keys), expected);
        counters.Clear();
        EXPECT_TRUE(Read(counters, keys).empty());
    }
}

// Clearing visits only what was recorded, yet leaves every entry +0.0.
TEST(ClearTables, ClearsEverythingAfterEitherPath) {
    TempDir dir;
    PercentTables& t = Shared();
    for (std::size_t length : {std::size_t{5000}, std::size_t{2u << 20}}) {
        ClearTables(t);
        CalcPercents(t, dir.File("f", RandomBytes(length, length)));
        ClearTables(t);
        EXPECT_EQ(NonZero(t.BytePercent()) + NonZero(t.PairPercent()) + NonZero(t.TriplePercent()),
                  0u);
        for (float v : t.TriplePercent().first(1000)) EXPECT_FALSE(std::signbit(v));
    }
}

// Beyond 4 GiB the length, shares and counts need 64 bits. A sparse file reads as zeros.
TEST(CalcPercents, SparseFileAboveFourGiB) {
#if defined(__SANITIZE_THREAD__)
    // The two counting threads are checked on the 17 and 20 MiB files above; 256 more blocks of
    // the same would add only minutes.
    GTEST_SKIP() << "too slow under the thread sanitizer, and nothing new for it";
#endif
    TempDir dir;
    const std::string p = dir.Path("sparse");
    const std::uint64_t n = (std::uint64_t{4} << 30) + 9;
    {
        const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(n)), 0);
        ASSERT_EQ(pwrite(fd, "abc", 3, 0), 3);
        ASSERT_EQ(pwrite(fd, "xyz", 3, static_cast<off_t>(n - 3)), 3);
        close(fd);
    }
    PercentTables& t = Shared();
    ClearTables(t);
    CalcPercents(t, p);
    const float s1 = PercentShare(n), s2 = PercentShare(n - 1), s3 = PercentShare(n - 2);
    const std::uint64_t zeros = n - 6;
    EXPECT_EQ(t.BytePercent()[0], AddRepeated(0.0f, s1, zeros));
    EXPECT_EQ(t.BytePercent()['a'], s1);
    EXPECT_EQ(t.BytePercent()['z'], s1);
    EXPECT_EQ(t.PairPercent()[Pair(0, 0)], AddRepeated(0.0f, s2, zeros - 1));
    EXPECT_EQ(t.PairPercent()[Pair('c', 0)], s2);
    EXPECT_EQ(t.PairPercent()[Pair(0, 'x')], s2);
    EXPECT_EQ(t.TriplePercent()[Triple(0, 0, 0)], AddRepeated(0.0f, s3, zeros - 2));
    EXPECT_EQ(t.TriplePercent()[Triple('a', 'b', 'c')], s3);
    EXPECT_EQ(t.TriplePercent()[Triple('c', 0, 0)], s3);
    EXPECT_EQ(t.TriplePercent()[Triple(0, 'x', 'y')], s3);
    EXPECT_EQ(NonZero(t.TriplePercent()), 7u);
    EXPECT_EQ(NonZero(t.PairPercent()), 7u);
    EXPECT_EQ(NonZero(t.BytePercent()), 7u);
}

// Stretches of one value among other bytes, where a run's edges meet its neighbours: `before`
// random bytes, then runs of the given lengths and values in turn, then `after` random bytes.
std::string WithRuns(std::size_t before, std::vector<std::pair<std::size_t, char>> runs,
                     std::size_t after, std::uint64_t seed) {
    std::string s = RandomBytes(before, seed);
    for (const auto& [length, value] : runs) s += std::string(length, value);
    return s + RandomBytes(after, seed + 1);
}

// The literal counts of the triples ending at data[2 ..).
std::map<std::uint32_t, std::uint64_t> LiteralTriples(const std::string& bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::map<std::uint32_t, std::uint64_t> out;
    for (std::size_t i = 2; i < bytes.size(); ++i)
        ++out[std::uint32_t{data[i - 2]} << 16 | std::uint32_t{data[i - 1]} << 8 | data[i]];
    return out;
}

// A block with runs of one value counts each triple exactly once: runs of a line or more, added
// at once, beside bytes counted one by one or through buckets, wherever the run begins and ends
// relative to the lines it is looked for in and to the two bytes before the block.
TEST(TripleCounting, RunsOfOneValueAreCountedExactly) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "counted on one thread: nothing here for the thread sanitizer";
#endif
    struct Case {
        const char* what;
        std::string bytes;  // the first two precede the block
    };
    std::vector<Case> cases = {
        {"a run that begins in the bytes before the block", std::string(300, 'z')},
        {"one byte of the run before the block", "az" + std::string(200, 'z') + "q"},
        {"two runs side by side", WithRuns(0, {{100, 'a'}, {150, 'b'}}, 0, 1)},
        {"two runs side by side, each of whole lines", WithRuns(0, {{130, 'a'}, {128, 'b'}}, 0, 1)},
        {"a run broken by one byte", WithRuns(5, {{100, 'a'}, {1, 'b'}, {100, 'a'}}, 5, 2)},
        {"a run at the end, a line long", WithRuns(1000, {{64, 'c'}}, 0, 3)},
        {"a run at the end, a byte short of two lines", WithRuns(1000, {{127, 'c'}}, 0, 4)},
        {"a line of one value off the lines' grid", WithRuns(37, {{64, 'x'}}, 37, 5)},
        {"counters wrap within a run", WithRuns(10, {{70000, '\0'}, {3, '\1'}, {600, '\0'}}, 9, 6)},
        {"buckets between the runs", WithRuns(100000, {{5000, '\0'}}, 100000, 7)},
    };
    // Runs one to four bytes long, and a byte either side, at both ends of a long run.
    for (std::size_t edge = 1; edge <= 4; ++edge) {
        cases.push_back({"short runs at a long run's edges",
                         WithRuns(3, {{edge, 'e'}, {200, 'f'}, {edge, 'e'}}, 3, edge)});
        cases.push_back({"a long run's value either side of short runs",
                         WithRuns(0, {{edge, 'f'}, {1, 'g'}, {200, 'f'}, {edge, 'g'}}, 0, edge)});
    }
    // Files of one value of every length around a line and two.
    for (const std::size_t length : {3, 4, 5, 65, 66, 67, 68, 129, 130, 131})
        cases.push_back({"one value", std::string(length, 'v')});
    // A long run broken by one byte at every part of the 256 bytes it is compared in at a time, and
    // its end there: the byte differs from the run's value in its lowest or its highest bit only.
    for (const std::size_t at : {0, 1, 15, 16, 31, 32, 47, 48, 63, 64, 127, 128, 200, 254, 255}) {
        const char value = at % 2 == 0 ? '\0' : 'r';
        const char broken = static_cast<char>(value ^ (at % 4 < 2 ? 0x80 : 0x01));
        const std::size_t length = 64 + 256 + at;
        cases.push_back({"a long run broken by one byte",
                         WithRuns(0, {{length, value}, {1, broken}, {600, value}}, 0, at)});
        cases.push_back({"a long run's end", WithRuns(2, {{length + 256, value}}, 3, at)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.bytes.size()) + " bytes");
        const std::map<std::uint32_t, std::uint64_t> expected = LiteralTriples(c.bytes);
        std::vector<std::uint32_t> keys;
        for (const auto& entry : expected) keys.push_back(entry.first);
        WrappingCounters counters({4, 4});  // wraps summed and folded every block or so
        std::vector<std::uint16_t> buckets(BucketSpace(c.bytes.size()));
        CountBlock(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), 2, c.bytes.size(),
                   counters, buckets);
        counters.SumIfLong();
        EXPECT_EQ(Read(counters, keys), expected);
        EXPECT_EQ(Total(counters, keys), c.bytes.size() - 2);  // nothing else was counted
    }
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> Entries(const TableCounts& table) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
    table.ForEach([&](std::uint32_t i, std::uint64_t k) { out.emplace_back(i, k); });
    return out;
}

void ExpectSameCounts(const FileCounts& got, const FileCounts& expected) {
    EXPECT_EQ(got.size, expected.size);
    for (const Table table : kAllTables)
        EXPECT_EQ(Entries(got.Of(table)), Entries(expected.Of(table))) << TableName(table);
}

// The literal counts of a few kilobytes, listed: CountLiterally's dense tables take longer to
// make and to read than such a file takes to count.
FileCounts ListedLiterally(const std::string& bytes) {
    std::array<std::map<std::uint32_t, std::uint64_t>, 3> seen;
    std::uint32_t window = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        window = (window << 8 | static_cast<std::uint8_t>(bytes[i])) & 0xFFFFFF;
        ++seen[0][window & 0xFF];
        if (i >= 1) ++seen[1][window & 0xFFFF];
        if (i >= 2) ++seen[2][window];
    }
    const auto table = [&](Table kind, const std::map<std::uint32_t, std::uint64_t>& entries) {
        std::vector<std::uint32_t> index;
        std::vector<std::uint64_t> count;
        for (const auto& [i, k] : entries) {
            index.push_back(i);
            count.push_back(k);
        }
        return TableCounts(kind, std::move(index), std::move(count));
    };
    return {bytes.size(), table(Table::kByte, seen[0]), table(Table::kPair, seen[1]),
            table(Table::kTriple, seen[2])};
}

// The path of large files, with blocks small enough that kilobytes cross many of them, and so
// also the boundaries between the two threads' blocks: the tables equal the literal analysis bit
// for bit and the counts handed out equal the literal counts, both when applied to the tables and
// when taken alone.
TEST(CalcPercents, RunsAcrossBlocksEqualTheLiteralAnalysis) {
    constexpr std::size_t kBlock = 256;
    TempDir dir;
    auto literal = std::make_unique<PercentTables>();
    PercentTables& fast = Shared();
    struct Case {
        std::string what;
        std::string content;
        std::size_t block = kBlock;
    };
    std::vector<Case> cases = {
        {"a run across three blocks", WithRuns(kBlock - 70, {{2 * kBlock + 140, 'r'}}, 500, 1)},
        {"a run from a block's start to another's end", WithRuns(kBlock, {{kBlock, 's'}}, 300, 2)},
        {"runs of wrapping length", WithRuns(7, {{3000, '\0'}, {2, 'a'}, {1000, '\0'}}, 7, 3)},
        {"random, some runs", Alternating(6000, 700, 4) + std::string(900, 'q') + "xy"},
        {"blocks of two bytes", WithRuns(9, {{300, 'b'}}, 9, 5), 2},
        {"blocks of three bytes", WithRuns(9, {{300, 'b'}}, 10, 6), 3},
        // Blocks long enough for a run to be compared many bytes at a time.
        {"one value in blocks of 4 KiB", std::string(5 * 4096 + 3, '\0'), 4096},
        {"runs broken near block ends, blocks of 4 KiB",
         WithRuns(0, {{4096 - 1, 'k'}, {1, 'l'}, {2 * 4096 - 3, 'k'}, {2, 'l'}, {4096, '\0'}}, 5,
                  7),
         4096},
    };
    // Runs of one to four bytes on either side of each block boundary.
    for (std::size_t edge = 1; edge <= 4; ++edge) {
        std::string s = RandomBytes(kBlock - edge, edge);
        s += std::string(2 * edge, 'E') + RandomBytes(kBlock - 2 * edge, edge + 10) +
             std::string(edge, 'F');
        s += std::string(kBlock + edge, 'G') + "end";
        cases.push_back({"short runs at the block edges", s});
    }
    // Files of one value of every length around a block and two.
    for (const std::size_t length :
         {std::size_t{3}, std::size_t{4}, std::size_t{5}, kBlock - 1, kBlock, kBlock + 1,
          kBlock + 2, kBlock + 3, 2 * kBlock - 1, 2 * kBlock, 2 * kBlock + 1, 2 * kBlock + 2})
        cases.push_back({"one value", std::string(length, 'o')});
    const auto check = [&](const std::string& p, const std::string& content, std::size_t block) {
        const FileCounts expected = ListedLiterally(content);
        std::optional<AnalysedFile> file = AnalysedFile::Open(p);
        ASSERT_TRUE(file);
        FileCounts applied;
        {
            const BorrowedSpace space;
            const auto firstBytes = CountLargeFile(*file, *space, {}, {}, {}, block);
            ClearTables(fast);
            ApplyLargeCounts(fast, *space, firstBytes, file->Length(), SharesFor(*file), &applied);
        }
        ClearTables(*literal);
        CalcPercentsLiteral(*literal, p);
        EXPECT_TRUE(SameBits(fast.BytePercent(), literal->BytePercent()) &&
                    SameBits(fast.PairPercent(), literal->PairPercent()) &&
                    SameBits(fast.TriplePercent(), literal->TriplePercent()));
        ExpectSameCounts(applied, expected);
        FileCounts alone;
        {
            const BorrowedSpace space;
            const auto firstBytes = CountLargeFile(*file, *space, {}, {}, {}, block);
            alone = TakeLargeCounts(*space, firstBytes, file->Length());
        }
        ExpectSameCounts(alone, expected);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + ", " + std::to_string(c.content.size()) + " bytes, blocks of " +
                     std::to_string(c.block));
        check(dir.File("f", c.content), c.content, c.block);
    }

    // Holes of a sparse file are zeros that are not read, beside zeros and other bytes that are,
    // ending and beginning on a page, in blocks that fit a page or hold several.
    const std::string p = dir.Path("sparse");
    constexpr std::size_t kPage = 4096;
    // Pages 1 and 5 are holes; pages 2 and 4 hold zeros, written, and page 4 ends in two bytes that
    // are not.
    std::string content(6 * kPage + 3, '\0');
    {
        const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(content.size())), 0);
        for (const auto& [at, bytes] : {std::pair<std::size_t, std::string>{0, "ab"},
                                        {3 * kPage - 2, std::string("cd\0\0e", 5)},
                                        {4 * kPage, std::string(kPage, '\0')},
                                        {5 * kPage - 2, "gh"},
                                        {6 * kPage + 1, std::string("\0f", 2)}}) {
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(bytes.size()));
            content.replace(at, bytes.size(), bytes);
        }
        close(fd);
    }
    std::optional<AnalysedFile> sparse = AnalysedFile::Open(p);
    ASSERT_TRUE(sparse);
    if (!sparse->InHole(kPage, kPage)) GTEST_SKIP() << "the file system does not tell holes";
    EXPECT_FALSE(sparse->InHole(kPage, kPage + 1));
    EXPECT_TRUE(sparse->InHole(5 * kPage, kPage));
    EXPECT_FALSE(sparse->InHole(5 * kPage, 10 * kPage));  // past the end
    for (const std::size_t block : {std::size_t{2}, kBlock, kPage - 1, kPage, 2 * kPage}) {
        SCOPED_TRACE("sparse, blocks of " + std::to_string(block));
        check(p, content, block);
    }
}

// Counting alone gives the counts the analysis hands out, on either path, with the same report of
// the read and the same errors, and leaves no table behind.
TEST(CountOnly, GivesTheCountsOfTheAnalysis) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        {"small", RandomBytes(5000, 31, 8)},
        {"large, random", RandomBytes((3u << 20) + 7, 32)},
        {"large, runs and few values",
         Alternating(3u << 20, 1u << 19, 33) + std::string((1u << 20) + 5, '\xff')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = dir.File("f", c.content);
        std::uint64_t reported = 0;
        OpenedFile opened;
        const FileCounts alone = CountOnly(
            p, [&](std::uint64_t done, std::uint64_t) { reported = done; }, &opened);
        EXPECT_EQ(reported, c.content.size());
        EXPECT_EQ(static_cast<std::uint64_t>(opened.status.st_size), c.content.size());
        ExpectSameCounts(
            alone, CountLiterally(std::vector<std::uint8_t>(c.content.begin(), c.content.end())));
        // Listed in as little memory as the entries take.
        EXPECT_FALSE(alone.triples.WouldShrink());
        EXPECT_TRUE(alone.triples.Dense32().empty());
        // One thread counts every block and lists both halves of the table itself.
        ExpectSameCounts(CountOnly(p, {}, nullptr, {}, CountThreads::kOne), alone);
    }
    EXPECT_EQ(CountOnly(dir.Path("nothing")).size, 0u);
    EXPECT_THROW(CountOnly(dir.File("short", "ab")), EFileTooShort);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(CountOnly(dir.File("g", RandomBytes(2u << 20, 34)), {}, nullptr, stop.get_token()),
                 AnalysisStopped);
}

// The literal counts of files summed: each file's own triples, none across two of them.
FileCounts SummedLiterally(const std::vector<std::string>& files) {
    std::vector<std::uint64_t> bytes(kByteEntries);
    std::vector<std::uint64_t> pairs(kPairEntries);
    std::vector<std::uint64_t> triples(kTripleEntries);
    std::uint64_t size = 0;
    for (const std::string& file : files) {
        std::uint32_t window = 0;
        for (std::size_t i = 0; i < file.size(); ++i) {
            window = (window << 8 | static_cast<std::uint8_t>(file[i])) & 0xFFFFFF;
            ++bytes[window & 0xFF];
            if (i >= 1) ++pairs[window & 0xFFFF];
            if (i >= 2) ++triples[window];
        }
        size += file.size();
    }
    return {size, TableCounts(Table::kByte, std::move(bytes)),
            TableCounts(Table::kPair, std::move(pairs)),
            TableCounts(Table::kTriple, std::move(triples))};
}

// Files counted into one sum give the sum of their literal counts, whichever way each is counted
// (small ones read whole, large ones block by block, runs of one value at once); what cannot be
// counted adds nothing, and a sum taken or cleared starts again from nothing.
TEST(CountingSum, EqualsTheLiteralCountsSummed) {
    TempDir dir;
    const std::vector<std::string> contents = {
        RandomBytes(5000, 41),
        RandomBytes(3000, 42, 3),
        "abc",
        RandomBytes((3u << 20) + 7, 43),
        Alternating(3u << 20, 1u << 19, 44) + std::string((1u << 20) + 5, '\xff'),
        std::string((2u << 20) + 1, '\0'),
    };
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < contents.size(); ++i)
        paths.push_back(dir.File("f" + std::to_string(i), contents[i]));
    const FileCounts expected = SummedLiterally(contents);
#if defined(__SANITIZE_THREAD__)
    // One thread has nothing for the thread sanitizer to see.
    for (const CountThreads threads : {CountThreads::kTwo}) {
#else
    for (const CountThreads threads : {CountThreads::kOne, CountThreads::kTwo}) {
#endif
        SCOPED_TRACE(threads == CountThreads::kOne ? "one thread" : "two threads");
        CountingSum sum(threads);
        for (const std::string& p : paths) {
            EXPECT_TRUE(sum.Add(p));
            EXPECT_FALSE(sum.Spoiled());
        }
        EXPECT_FALSE(sum.Add(dir.Path("nothing")));
        EXPECT_THROW(sum.Add(dir.File("short", "ab")), EFileTooShort);
        const FileCounts got = sum.Take();
        ExpectSameCounts(got, expected);
        EXPECT_TRUE(got.triples.Dense32().empty());  // listed

        sum.Add(paths[3]);
        sum.Clear();
        sum.Add(paths[0]);
        ExpectSameCounts(sum.Take(), ListedLiterally(contents[0]));
        const FileCounts none = sum.Take();
        EXPECT_EQ(none.size, 0u);
        EXPECT_EQ(none.triples.Distinct() + none.pairs.Distinct() + none.bytes.Distinct(), 0u);
    }
}

}  // namespace
}  // namespace bytedist
