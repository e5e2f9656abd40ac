// Exact counts: the analysis hands out what the literal loop counts, in tables no larger than
// they need to be.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "stats/analysis.h"
#include "stats/counts.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using test_support::RandomBytes;
using test_support::TempDir;

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The non-zero entries, index ascending.
std::vector<std::pair<std::uint32_t, std::uint64_t>> Entries(const TableCounts& counts) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> entries;
    counts.ForEach([&](std::uint32_t i, std::uint64_t c) { entries.emplace_back(i, c); });
    return entries;
}

// Both ways of the analysis (whole small files, large files in blocks on two threads), files
// with few and with many distinct entries, and counters that wrap so often that their wraps are
// summed, or so many of them that the sums are folded into carry counters.
TEST(Counts, TheAnalysisHandsOutWhatTheLiteralLoopCounts) {
    TempDir dir;
    std::vector<std::string> cases = {
        "abc",
        "aaaa",
        "zyx",  // the first pair sorts after every other
        RandomBytes(5000, 1),
        RandomBytes(1u << 20, 2, 4),
        RandomBytes(3u << 20, 3),
        RandomBytes(17u << 20, 4, 16),
        std::string(40u << 20, 'z'),
    };
#if !defined(__SANITIZE_THREAD__)  // long, and nothing new for the thread sanitizer
    // 52^3 = 140,608 triples, each about 300 times in either half: every counter wraps once.
    cases.push_back(RandomBytes(96u << 20, 5, 52));
#endif
    auto tables = std::make_unique<PercentTables>();
    for (const std::string& data : cases) {
        SCOPED_TRACE(data.size());
        const std::string path = dir.File("f", data);
        ClearTables(*tables);
        FileCounts counts;
        CalcPercents(*tables, path, {}, &counts);
        const FileCounts literal = CountLiterally(Bytes(data));
        EXPECT_EQ(counts.size, data.size());
        for (const Table table : kAllTables) {
            EXPECT_EQ(Entries(counts.Of(table)), Entries(literal.Of(table))) << TableName(table);
            EXPECT_EQ(counts.Of(table).Positions(),
                      data.size() - static_cast<std::size_t>(TableWidth(table) - 1));
            EXPECT_EQ(counts.Of(table).Distinct(), Entries(literal.Of(table)).size());
            // A listed table shows its list as it is; a dense one shows none.
            const TableCounts& t = counts.Of(table);
            std::vector<std::pair<std::uint32_t, std::uint64_t>> listed;
            for (std::size_t k = 0; k < t.ListedIndex().size(); ++k)
                listed.emplace_back(t.ListedIndex()[k], t.ListedCounts()[k]);
            EXPECT_EQ(t.ListedIndex().size(), t.ListedCounts().size());
            if (!listed.empty()) {
                EXPECT_EQ(listed, Entries(literal.Of(table)));
            }
            if (data.size() <= 5000 && table != Table::kByte) {
                EXPECT_FALSE(listed.empty());
            }
        }
        // Few distinct triples are held as a list, not as 16M counters; kept, the counts take no
        // more memory than the listing or 4 bytes an entry, and are only copied to shrink.
        if (data.size() <= 5000) {
            EXPECT_LT(counts.MemoryBytes(), std::size_t{1} << 20);
        }
        const auto shared = std::make_shared<const FileCounts>(std::move(counts));
        const std::shared_ptr<const FileCounts> kept = Compacted(shared);
        for (const Table table : kAllTables) {
            EXPECT_EQ(Entries(kept->Of(table)), Entries(literal.Of(table))) << TableName(table);
            EXPECT_LE(kept->Of(table).MemoryBytes(),
                      std::max(kept->Of(table).Distinct() * 12, TableEntries(table) * 4));
        }
        if (!shared->triples.WouldShrink() && !shared->pairs.WouldShrink() &&
            !shared->bytes.WouldShrink()) {
            EXPECT_EQ(kept, shared);
        }
    }
}

}  // namespace
}  // namespace bytedist
