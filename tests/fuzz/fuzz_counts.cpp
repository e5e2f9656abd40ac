// The counting fast paths against the plain loop, on fuzzed bytes (raw, or as runs of one value
// long enough to wrap 8-bit counters many times): the byte counts of the entropy profile, each
// way of counting a block's triples with fuzzed limits for summing and folding wraps, and a
// small file counted whole.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "stats/analysed_file.h"
#include "stats/counts.h"
#include "stats/entropy_profile.h"
#include "stats/small_counts.h"
#include "stats/tables.h"
#include "stats/triple_counting.h"
#include "stats/wrapping_counters.h"
#include "tests/fuzz/fuzz_support.h"

namespace bytedist::fuzz {
namespace {

// Runs of one value, (value, length) at a time, up to 16 KiB in all: long enough for counters
// to wrap many times, short enough to count many inputs a second.
constexpr std::size_t kMostBytes = std::size_t{1} << 14;

std::vector<std::uint8_t> Runs(FuzzedDataProvider& in) {
    std::vector<std::uint8_t> bytes;
    while (in.remaining_bytes() > 0 && bytes.size() < kMostBytes) {
        const auto value = in.ConsumeIntegral<std::uint8_t>();
        const auto length = in.ConsumeIntegralInRange<std::size_t>(1, 2000);
        bytes.insert(bytes.end(), std::min(length, kMostBytes - bytes.size()), value);
    }
    return bytes;
}

// Counters for the limits, kept from input to input as the analysis keeps its lanes: new ones
// cost more to clear than a small input costs to count.
WrappingCounters& CountersFor(WrapLimits limits) {
    static std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<WrappingCounters>> kept;
    auto& counters = kept[{limits.sumFrom, limits.foldFrom}];
    if (!counters) counters = std::make_unique<WrappingCounters>(limits);
    return *counters;
}

// What the counters hold for the keys, read as the analysis reads them, each key's counter and
// carry zeroed once read; then every counter must be zero, else something else was counted. The
// counters are left as new.
std::map<std::uint32_t, std::uint64_t> Take(WrappingCounters& counters,
                                            const std::map<std::uint32_t, std::uint64_t>& keys) {
    std::map<std::uint32_t, std::uint64_t> out;
    std::uint8_t* const counts = counters.Counts();
    std::uint16_t* const carries = counters.Carries();
    for (const auto& entry : keys) {
        const std::uint32_t key = entry.first;
        std::uint64_t k = counts[key];
        counts[key] = 0;
        if (carries != nullptr) {
            k += WrappingCounters::kWrap * carries[key];
            carries[key] = 0;
        }
        if (k != 0) out[key] = k;
    }
    std::vector<std::pair<std::uint32_t, std::uint64_t>> wraps;
    counters.ListWraps(wraps);
    for (const auto& [key, n] : wraps) {
        Check(keys.count(key) == 1, "a wrap is listed for a triple that does not occur");
        out[key] += n;
    }
    counters.Forget();
    static const std::vector<std::uint8_t> zeros(std::size_t{1} << 16);
    for (std::size_t at = 0; at < kTripleEntries; at += zeros.size())
        Check(std::memcmp(counts + at, zeros.data(), zeros.size()) == 0,
              "a counter of a triple that does not occur holds a count");
    return out;
}

std::map<std::uint32_t, std::uint64_t> TriplesByHand(std::span<const std::uint8_t> bytes,
                                                     std::size_t from, std::size_t to) {
    std::map<std::uint32_t, std::uint64_t> triples;
    for (std::size_t i = from; i < to; ++i)
        ++triples[std::uint32_t{bytes[i - 2]} << 16 | std::uint32_t{bytes[i - 1]} << 8 | bytes[i]];
    return triples;
}

std::map<std::uint32_t, std::uint64_t> Entries(const TableCounts& table) {
    std::map<std::uint32_t, std::uint64_t> entries;
    table.ForEach([&](std::uint32_t i, std::uint64_t k) { entries[i] = k; });
    return entries;
}

std::uint64_t Most(const std::map<std::uint32_t, std::uint64_t>& table) {
    std::uint64_t most = 0;
    for (const auto& entry : table) most = std::max(most, entry.second);
    return most;
}

}  // namespace
}  // namespace bytedist::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bytedist;
    using namespace bytedist::fuzz;
    FuzzedDataProvider in(data, size);
    const bool runs = in.ConsumeBool();
    const bool fewSums = in.ConsumeBool();
    // Wraps summed and folded into carries after every few, or as the analysis does.
    const WrapLimits limits =
        fewSums ? WrapLimits{std::size_t{1} << in.ConsumeIntegralInRange<int>(0, 2),
                             std::size_t{1} << in.ConsumeIntegralInRange<int>(0, 2)}
                : WrapLimits{};
    const auto fromPick = in.ConsumeIntegral<std::uint32_t>();
    const auto toPick = in.ConsumeIntegral<std::uint32_t>();
    const auto spacePick = in.ConsumeIntegral<std::uint32_t>();
    const std::vector<std::uint8_t> bytes =
        runs ? Runs(in) : in.ConsumeRemainingBytes<std::uint8_t>();
    const std::span<const std::uint8_t> all(bytes);

    std::array<std::uint32_t, 256> plain{};
    for (const std::uint8_t b : bytes) ++plain[b];
    Check(ByteCountsOf(all) == plain, "ByteCountsOf equals the plain loop");
    if (bytes.size() < 3) return 0;

    // The triples ending at bytes[from .. to), in each way a block is counted.
    const std::size_t from = 2 + fromPick % (bytes.size() - 1);
    const std::size_t to = from + toPick % (bytes.size() - from + 1);
    const std::map<std::uint32_t, std::uint64_t> want = TriplesByHand(all, from, to);
    WrappingCounters& counters = CountersFor(limits);
    {
        CountDirect(bytes.data(), from, to, counters);
        counters.SumIfLong();
        Check(Take(counters, want) == want, "CountDirect counts the literal triples");
    }
    const std::size_t space = spacePick % (BucketSpace(to - from) + 1);
    {
        std::vector<std::uint16_t> buckets(space);
        CountBucketed(bytes.data(), from, to, counters, buckets);
        counters.SumIfLong();
        Check(Take(counters, want) == want, "CountBucketed counts the literal triples");
    }
    {
        std::vector<std::uint16_t> buckets(space);
        CountBlock(bytes.data(), from, to, counters, buckets);
        counters.SumIfLong();
        Check(Take(counters, want) == want, "CountBlock counts the literal triples");
    }

    // A small file counted whole.
    static MemoryFile file;
    std::optional<AnalysedFile> opened = AnalysedFile::Open(file.Hold(all));
    Check(opened.has_value(), "the file in memory opens");
    const SmallCounts small = CountSmall(*opened);
    const LiteralCounts literal = CountByHand(all);
    Check(small.exact.size == bytes.size(), "CountSmall's length");
    for (const Table table : kAllTables) {
        const auto& entries = literal.tables[static_cast<std::size_t>(table)];
        Check(Entries(small.exact.Of(table)) == entries, "CountSmall counts the literal entries");
        Check(small.exact.Of(table).Positions() == bytes.size() - (TableWidth(table) - 1),
              "CountSmall's positions");
        Check(small.exact.Of(table).Distinct() == entries.size(), "CountSmall's distinct entries");
    }
    Check(small.mostByte == Most(literal.tables[0]) && small.mostPair == Most(literal.tables[1]) &&
              small.mostTriple == Most(literal.tables[2]),
          "CountSmall's largest counts");
    return 0;
}
