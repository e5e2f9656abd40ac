// Entropy along a file: where blocks start and stop, hand values, the streamed profile against
// the plain loop whatever the pieces it is fed in, and the file read on its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "stats/entropy_profile.h"
#include "stats/figures.h"
#include "stats/large_counting.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using test_support::RandomBytes;
using test_support::TempDir;

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The profile of `data` fed in pieces of `piece` bytes.
std::vector<ProfileRow> Streamed(std::span<const std::uint8_t> data, ProfileBlocks blocks,
                                 std::size_t piece) {
    std::vector<ProfileRow> rows;
    EntropyProfiler profiler(blocks, [&](std::span<const ProfileRow> batch) {
        EXPECT_LE(batch.size(), EntropyProfiler::kBatch);
        rows.insert(rows.end(), batch.begin(), batch.end());
    });
    for (std::size_t at = 0; at < data.size(); at += piece)
        profiler.Add(data.subspan(at, std::min(piece, data.size() - at)));
    profiler.Finish();
    return rows;
}

// The profile of `data`, blocks not overlapping, fed in pieces of `piece` bytes in a shuffled
// order by two threads at once.
std::vector<ProfileRow> Unordered(std::span<const std::uint8_t> data, ProfileBlocks blocks,
                                  std::size_t piece, std::uint64_t seed) {
    std::vector<ProfileRow> rows;
    std::atomic<bool> inSink{false};
    UnorderedProfiler profiler(blocks, [&](std::span<const ProfileRow> batch) {
        EXPECT_FALSE(inSink.exchange(true)) << "the sink was called from two threads at once";
        EXPECT_LE(batch.size(), EntropyProfiler::kBatch);
        rows.insert(rows.end(), batch.begin(), batch.end());
        inSink = false;
    });
    std::vector<std::size_t> offsets;
    for (std::size_t at = 0; at < data.size(); at += piece) offsets.push_back(at);
    profiler.Add(data.size() / 2, {});  // nothing, wherever it lies
    std::shuffle(offsets.begin(), offsets.end(), std::mt19937_64(seed));
    std::atomic<std::size_t> next{0};
    const auto feed = [&] {
        for (std::size_t i = next++; i < offsets.size(); i = next++) {
            const std::size_t at = offsets[i];
            profiler.Add(at, data.subspan(at, std::min(piece, data.size() - at)));
        }
    };
    {
        const std::jthread other(feed);
        feed();
    }
    profiler.Finish();
    return rows;
}

void ExpectSameRows(const std::vector<ProfileRow>& got, const std::vector<ProfileRow>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].offset, want[i].offset) << "row " << i;
        EXPECT_EQ(got[i].length, want[i].length) << "row " << i;
        EXPECT_NEAR(got[i].entropyBits, want[i].entropyBits, 1e-12) << "row " << i;
    }
}

struct Layout {
    const char* name;
    std::uint64_t fileLength;
    ProfileBlocks blocks;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> rows;  // offset, length
};

// Where blocks start and how long they are, by the rules: ends inside a block, on a boundary,
// overlapping steps, sampling steps, a block longer than the file.
TEST(EntropyProfile, BlocksStartAndStopByTheRules) {
    const std::vector<Layout> layouts = {
        {"boundary at the end", 8, {4, 4}, {{0, 4}, {4, 4}}},
        {"ends inside a block", 10, {4, 4}, {{0, 4}, {4, 4}, {8, 2}}},
        {"block longer than file", 5, {100, 100}, {{0, 5}}},
        {"block longer, small step", 5, {100, 2}, {{0, 5}}},
        {"overlap, full block at end", 8, {4, 2}, {{0, 4}, {2, 4}, {4, 4}}},
        {"overlap, ends inside", 9, {4, 2}, {{0, 4}, {2, 4}, {4, 4}, {6, 3}}},
        {"step 1", 5, {3, 1}, {{0, 3}, {1, 3}, {2, 3}}},
        {"sampling, next start beyond", 9, {2, 5}, {{0, 2}, {5, 2}}},
        {"sampling, next start at end", 10, {2, 5}, {{0, 2}, {5, 2}}},
        {"sampling, ends inside", 11, {3, 5}, {{0, 3}, {5, 3}, {10, 1}}},
        {"block of one", 3, {1, 1}, {{0, 1}, {1, 1}, {2, 1}}},
    };
    for (const Layout& layout : layouts) {
        const std::string data = RandomBytes(layout.fileLength, 7);
        const std::vector<std::uint8_t> bytes = Bytes(data);
        const std::vector<ProfileRow> literal = EntropyProfileLiteral(bytes, layout.blocks);
        std::vector<std::pair<std::uint64_t, std::uint32_t>> got;
        for (const ProfileRow& row : literal) got.emplace_back(row.offset, row.length);
        EXPECT_EQ(got, layout.rows) << layout.name;
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, bytes.size()}) {
            SCOPED_TRACE(std::string(layout.name) + ", pieces of " + std::to_string(piece));
            ExpectSameRows(Streamed(bytes, layout.blocks, piece), literal);
            if (layout.blocks.step >= layout.blocks.block)
                ExpectSameRows(Unordered(bytes, layout.blocks, piece, piece), literal);
        }
    }
}

TEST(EntropyProfile, HandValues) {
    // One value throughout: exactly 0 in every block, the short last one too.
    for (const ProfileRow& row : Streamed(std::vector<std::uint8_t>(2500, 0x41), {1024, 512}, 700))
        EXPECT_EQ(row.entropyBits, 0.0) << row.offset;
    // 256 distinct bytes in one block: 8 bits; two halves of two values each: 1 bit each, and 2
    // bits for the block that straddles them.
    std::vector<std::uint8_t> all(256);
    for (int v = 0; v < 256; ++v) all[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    const std::vector<ProfileRow> one = Streamed(all, {256, 256}, 100);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].entropyBits, 8.0);
    const std::vector<std::uint8_t> halves = Bytes(std::string(32, 'a') + std::string(32, 'b') +
                                                   std::string(32, 'c') + std::string(32, 'd'));
    const std::vector<ProfileRow> rows = Streamed(halves, {64, 32}, 5);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_DOUBLE_EQ(rows[0].entropyBits, 1.0);
    EXPECT_DOUBLE_EQ(rows[1].entropyBits, 1.0);
    EXPECT_DOUBLE_EQ(rows[2].entropyBits, 1.0);
    const std::vector<ProfileRow> straddling = Streamed(halves, {128, 128}, 64);
    ASSERT_EQ(straddling.size(), 1u);
    EXPECT_DOUBLE_EQ(straddling[0].entropyBits, 2.0);
}

// Byte counts against a plain loop at lengths around the counting step of sixteen bytes and
// around the most one set of 16-bit counters takes (a quarter of 4 * 65535 bytes each): one
// value throughout, where a narrow counter would wrap, and random bytes.
TEST(EntropyProfile, ByteCountsEqualAPlainLoop) {
    constexpr std::size_t kNarrow = std::size_t{4} * 0xFFFF;
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
          std::size_t{1023}, kNarrow - 1, kNarrow, kNarrow + 1, 3 * kNarrow + 7}) {
        for (const int alphabet : {1, 256}) {
            SCOPED_TRACE(std::to_string(length) + " bytes of " + std::to_string(alphabet));
            const std::vector<std::uint8_t> bytes = Bytes(RandomBytes(length, length, alphabet));
            std::array<std::uint32_t, 256> plain{};
            for (const std::uint8_t b : bytes) ++plain[b];
            EXPECT_EQ(ByteCountsOf(bytes), plain);
        }
    }
}

// Random files of skewed and even alphabets, in pieces that do not line up with the blocks.
TEST(EntropyProfile, StreamedEqualsLiteralOnRandomFiles) {
    std::mt19937_64 rng(11);
    for (int round = 0; round < 40; ++round) {
        const std::size_t length = 3 + rng() % 5000;
        const int alphabet = 1 << (rng() % 9);
        const std::vector<std::uint8_t> bytes = Bytes(RandomBytes(length, rng(), alphabet));
        const ProfileBlocks blocks{static_cast<std::uint32_t>(1 + rng() % 700),
                                   static_cast<std::uint32_t>(1 + rng() % 900)};
        const std::size_t piece = 1 + rng() % 1500;
        SCOPED_TRACE("length " + std::to_string(length) + " block " + std::to_string(blocks.block) +
                     " step " + std::to_string(blocks.step) + " piece " + std::to_string(piece));
        ExpectSameRows(Streamed(bytes, blocks, piece), EntropyProfileLiteral(bytes, blocks));
    }
}

// Blocks that do not overlap, fed in pieces that split blocks in two or more, in any order and
// by two threads: the rows of the literal profile, in offset order.
TEST(EntropyProfile, UnorderedPiecesEqualLiteral) {
    std::mt19937_64 rng(13);
    for (int round = 0; round < 40; ++round) {
        const std::size_t length = 3 + rng() % 30000;
        const int alphabet = 1 << (rng() % 9);
        const std::vector<std::uint8_t> bytes = Bytes(RandomBytes(length, rng(), alphabet));
        const auto block = static_cast<std::uint32_t>(1 + rng() % 2000);
        const auto gap = static_cast<std::uint32_t>(round % 2 == 0 ? 0 : 1 + rng() % 1500);
        const ProfileBlocks blocks{block, block + gap};
        const std::size_t piece = 1 + rng() % 3000;
        SCOPED_TRACE("length " + std::to_string(length) + " block " + std::to_string(blocks.block) +
                     " step " + std::to_string(blocks.step) + " piece " + std::to_string(piece));
        ExpectSameRows(Unordered(bytes, blocks, piece, rng()),
                       EntropyProfileLiteral(bytes, blocks));
    }
}

// Through the two threads that count a large file in small blocks: unordered where the profile's
// blocks allow it, in file order where they overlap; the same rows either way.
TEST(EntropyProfile, TappedFromTheCountingThreads) {
    const TempDir dir;
    const std::string data =
        RandomBytes(30000, 8, 256) + std::string(5000, 'z') + RandomBytes(20001, 9, 4);
    const std::string path = dir.File("f", data);
    std::optional<AnalysedFile> file = AnalysedFile::Open(path);
    ASSERT_TRUE(file);
    for (const ProfileBlocks blocks : {ProfileBlocks{64, 64}, ProfileBlocks{700, 900},
                                       ProfileBlocks{100, 30}, ProfileBlocks{5000, 5000}}) {
        SCOPED_TRACE(std::to_string(blocks.block) + ", " + std::to_string(blocks.step));
        std::vector<ProfileRow> rows;
        TappedProfile profile(blocks, [&](std::span<const ProfileRow> batch) {
            rows.insert(rows.end(), batch.begin(), batch.end());
        });
        {
            const BorrowedSpace space;
            CountLargeFile(*file, *space, {}, {}, profile.Tap(), 1000);
        }
        profile.Finish();
        ExpectSameRows(rows, EntropyProfileLiteral(Bytes(data), blocks));
    }
}

// The entropy of a block is that of the reports, but for the order of the sum, whether its parts
// are looked up or computed (counts above the lookup's reach).
TEST(EntropyProfile, LookedUpPartsEqualEntropyBits) {
    std::mt19937_64 rng(5);
    for (const std::uint64_t positions :
         {std::uint64_t{1}, std::uint64_t{1024}, std::uint64_t{70000}, std::uint64_t{1} << 31}) {
        EntropyOfPositions entropy(positions);
        for (int round = 0; round < 20; ++round) {
            // A few values share the positions unevenly.
            std::vector<std::uint32_t> counts(256, 0);
            std::uint64_t left = positions;
            while (left > 0) {
                const std::uint64_t take = 1 + rng() % left;
                counts[rng() % (round % 2 == 0 ? 3 : 256)] += static_cast<std::uint32_t>(take);
                left -= take;
            }
            const double expected = EntropyBits(std::span<const std::uint32_t>(counts));
            EXPECT_NEAR(entropy(counts), expected, 1e-15 * expected) << positions;
        }
    }
}

TEST(EntropyProfile, FileReadOnItsOwn) {
    const TempDir dir;
    // Pieces of 1 MiB: read by two threads where blocks do not overlap, by one where they do.
    const std::string data = RandomBytes(2500000, 3, 16) + std::string(1500, '\0');
    const std::string path = dir.File("f", data);
    std::vector<ProfileRow> rows;
    const auto sink = [&](std::span<const ProfileRow> batch) {
        rows.insert(rows.end(), batch.begin(), batch.end());
    };
    for (const ProfileBlocks blocks : {ProfileBlocks{4096, 1000}, ProfileBlocks{1000, 1000}}) {
        rows.clear();
        std::uint64_t reported = 0;
        ASSERT_TRUE(ProfileFile(path, blocks, sink, {}, [&](std::uint64_t done, std::uint64_t) {
            EXPECT_GT(done, reported);
            reported = done;
        }));
        ExpectSameRows(rows, EntropyProfileLiteral(Bytes(data), blocks));
        EXPECT_EQ(reported, data.size());
    }
    EXPECT_EQ(rows.back().entropyBits, 0.0);  // of zeros alone, the last step's block holds more

    rows.clear();
    EXPECT_FALSE(ProfileFile(dir.Path("missing"), {1000, 1000}, sink));
    EXPECT_FALSE(ProfileFile(dir.Path(), {1000, 1000}, sink));
    EXPECT_THROW(ProfileFile(dir.File("two", "ab"), {1000, 1000}, sink), EFileTooShort);
    EXPECT_TRUE(rows.empty());

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(ProfileFile(path, {1000, 1000}, sink, stop.get_token()), AnalysisStopped);
}

}  // namespace
}  // namespace bytedist
