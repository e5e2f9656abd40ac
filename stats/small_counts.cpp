#include "stats/small_counts.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "stats/tables.h"

namespace bytedist {

namespace {

// The distinct values of the keys masked by `mask`, ascending, with how often each occurs; the
// keys are sorted by their masked value. `extra`, where not null, is one more occurrence of its
// value.
KeyCounts RunsOf(std::span<const std::uint32_t> sorted, std::uint32_t mask,
                 const std::uint32_t* extra) {
    const std::size_t n = sorted.size();
    std::size_t distinct = n != 0 ? 1 : 0;
    for (std::size_t i = 1; i < n; ++i)
        distinct += static_cast<std::size_t>(((sorted[i] ^ sorted[i - 1]) & mask) != 0);
    KeyCounts out;
    out.keys.reserve(distinct + (extra != nullptr ? 1 : 0));
    out.counts.reserve(distinct + (extra != nullptr ? 1 : 0));
    out.keys.resize(distinct);
    out.counts.resize(distinct);
    // Without a branch per key: r counts the runs begun so far.
    std::size_t r = 0;
    for (std::size_t i = 0; i < n; ++i) {
        r += static_cast<std::size_t>(i == 0 || ((sorted[i] ^ sorted[i - 1]) & mask) != 0);
        out.keys[r - 1] = sorted[i] & mask;
        ++out.counts[r - 1];
    }
    if (extra != nullptr) {
        const auto at = std::ranges::lower_bound(out.keys, *extra);
        const auto k = at - out.keys.begin();
        if (at != out.keys.end() && *at == *extra) {
            ++out.counts[static_cast<std::size_t>(k)];
        } else {
            out.keys.insert(at, *extra);
            out.counts.insert(out.counts.begin() + k, 1);
        }
    }
    return out;
}

std::uint64_t MostOf(std::span<const std::uint64_t> counts) {
    return counts.empty() ? 0 : std::ranges::max(counts);
}

}  // namespace

// The triple keys are sorted by LSD radix, a byte a pass, last byte first. After two passes they
// are in order of their last two bytes, which are the file's pairs but the first: the pairs are
// counted from there rather than sorted on their own.
SmallCounts CountSmall(AnalysedFile& file, std::vector<std::uint8_t>* kept) {
    const auto n = static_cast<std::size_t>(file.Length());
    std::vector<std::uint8_t> data(n);
    file.ReadExactly(data);
    std::vector<std::uint64_t> bytes(kByteEntries);
    for (std::uint8_t b : data) ++bytes[b];

    const std::size_t m = n - 2;
    std::vector<std::uint32_t> keys(m);
    std::vector<std::uint32_t> scratch(m);
    // histogram[d]: how often each value occurs as byte d of a key, counted from the last.
    std::array<std::array<std::uint32_t, 256>, 3> histogram{};
    for (std::size_t i = 0; i < m; ++i) {
        keys[i] = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        ++histogram[0][data[i + 2]];
        ++histogram[1][data[i + 1]];
        ++histogram[2][data[i]];
    }
    for (std::size_t d = 0; d < 3; ++d) {
        std::array<std::uint32_t, 256> next{};
        for (std::size_t v = 1; v < 256; ++v) next[v] = next[v - 1] + histogram[d][v - 1];
        const auto shift = static_cast<unsigned>(8 * d);
        for (std::uint32_t k : keys) scratch[next[(k >> shift) & 0xFF]++] = k;
        keys.swap(scratch);
    }
    // scratch holds the keys in order of their last two bytes, keys in full order.
    const std::uint32_t firstPair = std::uint32_t{data[0]} << 8 | data[1];
    KeyCounts pairs = RunsOf(scratch, 0xFFFF, &firstPair);
    KeyCounts triples = RunsOf(keys, 0xFFFFFF, nullptr);
    SmallCounts counts;
    counts.mostByte = MostOf(bytes);
    counts.mostPair = MostOf(pairs.counts);
    counts.mostTriple = MostOf(triples.counts);
    counts.exact = {
        n, TableCounts(Table::kByte, std::move(bytes)),
        TableCounts(Table::kPair, std::move(pairs.keys), std::move(pairs.counts)),
        TableCounts(Table::kTriple, std::move(triples.keys), std::move(triples.counts))};
    for (const Table table : kAllTables) counts.exact.Of(table).Positions();  // tallied now
    if (kept != nullptr) *kept = std::move(data);
    return counts;
}

}  // namespace bytedist
