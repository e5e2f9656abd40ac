// Counts turned into shares: tables loaded from a file's counts equal the tables its analysis and
// the literal loop leave, bit for bit, and every way of asking for one share gives that value.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "stats/analysis.h"
#include "stats/count_shares.h"
#include "stats/counts.h"
#include "stats/share.h"
#include "stats/tables.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

namespace bytedist {
namespace {

using test_support::RandomBytes;
using test_support::TempDir;

bool SameBits(std::span<const float> a, std::span<const float> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

bool SameTables(const PercentTables& a, const PercentTables& b) {
    return SameBits(a.BytePercent(), b.BytePercent()) &&
           SameBits(a.PairPercent(), b.PairPercent()) &&
           SameBits(a.TriplePercent(), b.TriplePercent());
}

TEST(CountShares, CachedFreshAndLiteralAreOneValue) {
    TempDir dir;
    auto literal = std::make_unique<PercentTables>();
    auto fresh = std::make_unique<PercentTables>();
    auto loaded = std::make_unique<PercentTables>();
    const std::string files[] = {
        dir.File("small", RandomBytes(9000, 51)),
        dir.File("long runs", std::string(70000, 'a') + RandomBytes(300, 52, 3)),
        dir.File("large", RandomBytes((2u << 20) + 7, 53, 16)),
    };
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        ClearTables(*literal);
        CalcPercentsLiteral(*literal, path);
        ClearTables(*fresh);
        FileCounts counts;
        CalcPercents(*fresh, path, {}, &counts);
        ClearTables(*loaded);
        LoadShares(*loaded, counts, SharesDrawn::kAccumulated);
        EXPECT_TRUE(SameTables(*literal, *fresh));
        EXPECT_TRUE(SameTables(*literal, *loaded));

        // One share at a time, either kind, gives what the tables hold.
        ClearTables(*loaded);
        LoadShares(*loaded, counts, SharesDrawn::kExact);
        const auto triples = counts.triples.Positions();
        std::uint64_t checked = 0;
        ShareOf accumulated(triples, SharesDrawn::kAccumulated);
        counts.triples.ForEach([&](std::uint32_t i, std::uint64_t k) {
            if (i % 97 != 0) return;
            ++checked;
            ASSERT_EQ(AccumulatedPercent(k, triples), literal->TriplePercent()[i]) << i;
            ASSERT_EQ(accumulated(k), literal->TriplePercent()[i]) << i;
            ASSERT_EQ(loaded->TriplePercent()[i], ExactPercentFloat(k, triples)) << i;
        });
        EXPECT_GT(checked, 0u);
    }
}

}  // namespace
}  // namespace bytedist
