#include "stats/apply_counts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "stats/count_shares.h"
#include "stats/huge_array.h"

namespace bytedist {

namespace {

// Adds each listed key's count. `zero`: every entry of the table is +0.0, so that the entries are
// written without being read.
void ApplyRuns(std::span<float> table, std::span<const std::uint32_t> keys,
               std::span<const std::uint64_t> counts, Accumulator& add, bool zero) {
    // A small file's entries lie scattered over the table: their lines are asked for ahead, far
    // ahead into the second-level cache and nearer into the first, so that their misses overlap
    // beyond what the first-level cache alone can keep in flight. The first ones too.
    constexpr std::size_t kNear = 64;
    constexpr std::size_t kFar = 256;
    const std::size_t n = keys.size();
    const auto far = [&](std::size_t r) { __builtin_prefetch(&table[keys[r]], 0, 1); };
    const auto near = [&](std::size_t r) { __builtin_prefetch(&table[keys[r]], 1); };
    for (std::size_t r = 0; r < std::min(n, kFar); ++r) far(r);
    for (std::size_t r = 0; r < std::min(n, kNear); ++r) near(r);
    for (std::size_t r = 0; r < n; ++r) {
        if (r + kFar < n) far(r + kFar);
        if (r + kNear < n) near(r + kNear);
        const std::uint32_t k = keys[r];
        table[k] = zero ? add.FromZero(counts[r]) : add(table[k], counts[r]);
    }
}

void ApplyBytes(ByteTable table, const std::array<std::uint64_t, kByteEntries>& counts,
                Accumulator& add) {
    for (std::size_t b = 0; b < kByteEntries; ++b)
        if (counts[b] != 0) table[b] = add(table[b], counts[b]);
}

// The wraps of both lanes' counters, by index, with a guard past the last index.
using Wraps = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

Wraps ListWraps(const CountingSpace& space) {
    Wraps wraps;
    for (const Lane& lane : space.lanes) lane.counters.ListWraps(wraps);
    std::ranges::sort(wraps);
    wraps.emplace_back(static_cast<std::uint32_t>(kTripleEntries), 0);
    return wraps;
}

// The counts of a large file's triples, taken from the lanes' counters in ascending order of
// index from some index on, each counter zeroed behind. Entries are taken eight at a time, so
// that stretches of the table that the file never reached cost one test. Readers of disjoint
// stretches may run at once.
class TripleCountReader {
public:
    static constexpr std::uint32_t kGroup = 8;

    TripleCountReader(CountingSpace& space, const Wraps& wraps, std::uint32_t from)
        : first_(space.lanes[0].counters.Counts()),
          second_(space.lanes[1].counters.Counts()),
          carries_{space.lanes[0].counters.Carries(), space.lanes[1].counters.Carries()},
          wrap_(std::ranges::lower_bound(wraps, std::pair<std::uint32_t, std::uint64_t>(from, 0))) {
    }

    // Counts of the group of entries from `group` (a multiple of kGroup) on, ascending groups;
    // false when every one is zero.
    bool Take(std::uint32_t group, std::array<std::uint64_t, kGroup>& k) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, first_ + group, sizeof a);
        std::memcpy(&b, second_ + group, sizeof b);
        const bool carries = carries_[0] != nullptr || carries_[1] != nullptr;
        if ((a | b) == 0 && wrap_->first >= group + kGroup && !carries) return false;
        for (std::uint32_t j = 0; j < kGroup; ++j)
            k[j] = std::uint64_t{first_[group + j]} + second_[group + j];
        if (carries) [[unlikely]] {
            for (std::uint32_t j = 0; j < kGroup; ++j) {
                for (std::uint16_t* carry : carries_) {
                    // Written only where not zero: pages never touched stay untouched.
                    if (carry != nullptr && carry[group + j] != 0)
                        k[j] += WrappingCounters::kWrap * std::exchange(carry[group + j], 0);
                }
            }
        }
        std::memset(first_ + group, 0, kGroup);
        std::memset(second_ + group, 0, kGroup);
        for (; wrap_->first < group + kGroup; ++wrap_) k[wrap_->first - group] += wrap_->second;
        return true;
    }

    // The same for kWide entries at once where their counts lie in the counters alone: no wrap
    // among them and no carry counters. Each count is then below kWideCounts.
    static constexpr std::uint32_t kWide = 16;
    static constexpr std::uint32_t kWideCounts = 2 * 255 + 1;
    enum class Wide { kTaken, kNone, kNot };  // kNone: all zero; kNot: use Take
    Wide TakeWide(std::uint32_t group, std::array<std::uint16_t, kWide>& k) {
        if (carries_[0] != nullptr || carries_[1] != nullptr || wrap_->first < group + kWide)
            return Wide::kNot;
        std::array<std::uint64_t, 4> words{};
        std::memcpy(words.data(), first_ + group, 2 * sizeof(std::uint64_t));
        std::memcpy(words.data() + 2, second_ + group, 2 * sizeof(std::uint64_t));
        if ((words[0] | words[1] | words[2] | words[3]) == 0) return Wide::kNone;
        for (std::uint32_t j = 0; j < kWide; ++j)
            k[j] = static_cast<std::uint16_t>(first_[group + j] + second_[group + j]);
        std::memset(first_ + group, 0, kWide);
        std::memset(second_ + group, 0, kWide);
        return Wide::kTaken;
    }

private:
    std::uint8_t* first_;
    std::uint8_t* second_;
    std::array<std::uint16_t*, 2> carries_;  // null where a lane used none
    Wraps::const_iterator wrap_;
};

// One thread's part of the pass over the counters: the triples of a stretch of the table applied,
// and the pairs that end them counted. Allocates all it needs when made, so that the
// pass itself allocates nothing and cannot fail.
struct TriplePass {
    TriplePass(float share, std::uint64_t most)
        : addTriple(share, std::max<std::uint64_t>(most, TripleCountReader::kWideCounts)),
          pairs(kPairEntries) {}

    // Entries [from, to), multiples of the wide group size; kept32 or kept64, where not empty,
    // receive the counts. `zero`: every entry of the stretch is +0.0, so that none needs to be
    // read.
    void Apply(CountingSpace& space, const Wraps& wraps, std::uint32_t from, std::uint32_t to,
               TripleTable percent, bool zero, std::span<std::uint32_t> kept32,
               std::span<std::uint64_t> kept64) {
        if (zero) {
            Apply<true>(space, wraps, from, to, percent, kept32, kept64);
        } else {
            Apply<false>(space, wraps, from, to, percent, kept32, kept64);
        }
    }

    Accumulator addTriple;
    std::vector<std::uint64_t> pairs;

private:
    // The hot loop over groups of triples, with its variants for kept counts and zero shares:
    // split, the group's state would pass through calls in the innermost loop.
    template <bool kZero>
    // NOLINTNEXTLINE(readability-function-cognitive-complexity)
    void Apply(CountingSpace& space, const Wraps& wraps, std::uint32_t from, std::uint32_t to,
               TripleTable percent, std::span<std::uint32_t> kept32,
               std::span<std::uint64_t> kept64) {
        TripleCountReader reader(space, wraps, from);
        std::array<std::uint64_t, TripleCountReader::kGroup> group{};
        const bool keep = !kept32.empty() || !kept64.empty();
        const auto applyGroup = [&](std::uint32_t g) {
            if (!reader.Take(g, group)) return;
            for (std::uint32_t j = 0; j < TripleCountReader::kGroup; ++j) {
                const std::uint64_t k = group[j];
                const std::uint32_t i = g + j;
                if (kZero) {
                    percent[i] = addTriple.FromZero(k);  // 0 additions leave +0.0
                } else if (k != 0) {
                    percent[i] = addTriple(percent[i], k);
                }
                pairs[i & 0xFFFF] += k;
                if (keep && k != 0) {
                    if (!kept32.empty()) kept32[i] = static_cast<std::uint32_t>(k);
                    if (!kept64.empty()) kept64[i] = k;
                }
            }
        };
        if (!kZero) {
            for (std::uint32_t g = from; g < to; g += TripleCountReader::kGroup) applyGroup(g);
            return;
        }
        // Into an empty table: wherever the counters alone hold the counts, sixteen entries are
        // taken at once and their values looked up, in loops that the compiler makes vector code
        // of. Elsewhere the entries go one by one as above.
        constexpr std::uint32_t kWide = TripleCountReader::kWide;
        static_assert(kWide % TripleCountReader::kGroup == 0 && kPairEntries % kWide == 0);
        std::array<std::uint16_t, kWide> wide{};
        for (std::uint32_t g = from; g < to; g += kWide) {
            switch (reader.TakeWide(g, wide)) {
                case TripleCountReader::Wide::kNone:
                    break;
                case TripleCountReader::Wide::kTaken: {
                    const float* sums =
                        addTriple.FromZeroThrough(TripleCountReader::kWideCounts - 1);
                    for (std::uint32_t j = 0; j < kWide; ++j) percent[g + j] = sums[wide[j]];
                    std::uint64_t* pairRow = pairs.data() + (g & 0xFFFF);
                    for (std::uint32_t j = 0; j < kWide; ++j) pairRow[j] += wide[j];
                    // The kept counts start zero, so the zero counts among these may be written.
                    if (!kept32.empty()) {
                        for (std::uint32_t j = 0; j < kWide; ++j) kept32[g + j] = wide[j];
                    } else if (!kept64.empty()) {
                        for (std::uint32_t j = 0; j < kWide; ++j) kept64[g + j] = wide[j];
                    }
                    break;
                }
                case TripleCountReader::Wide::kNot:
                    for (std::uint32_t h = g; h < g + kWide; h += TripleCountReader::kGroup)
                        applyGroup(h);
                    break;
            }
        }
    }
};

}  // namespace

// A small file, read whole and counted: its entries added one by one.
void ApplySmallCounts(PercentTables& tables, const SmallCounts& counts, const Shares& share) {
    const FileCounts& exact = counts.exact;
    // Everything was read. Allocate and record first: should that fail, no entry has changed.
    Accumulator addByte(share.s1, counts.mostByte);
    Accumulator addPair(share.s2, counts.mostPair);
    Accumulator addTriple(share.s3, counts.mostTriple);
    const bool pairsZero = tables.PairTouched().None();
    const bool triplesZero = tables.TripleTouched().None();
    tables.PairTouched().Add(exact.pairs.ListedIndex());
    tables.TripleTouched().Add(exact.triples.ListedIndex());
    std::array<std::uint64_t, kByteEntries> bytes{};
    exact.bytes.ForEach([&](std::uint32_t b, std::uint64_t k) { bytes[b] = k; });
    ApplyBytes(tables.BytePercent(), bytes, addByte);
    ApplyRuns(tables.PairPercent(), exact.pairs.ListedIndex(), exact.pairs.ListedCounts(), addPair,
              pairsZero);
    ApplyRuns(tables.TriplePercent(), exact.triples.ListedIndex(), exact.triples.ListedCounts(),
              addTriple, triplesZero);
}

// The triple counts that the lanes of `space` hold, applied to the tables with the pairs and bytes
// that follow from them; hands out the counts of all three where asked. Leaves the counters zero.
void ApplyLargeCounts(PercentTables& tables, CountingSpace& space,
                      std::array<std::uint8_t, 2> firstBytes, std::uint64_t length,
                      const Shares& share, FileCounts* counts) {
    // Allocate all that the passes below need, and record the whole tables as touched, before
    // any entry changes.
    const Wraps wraps = ListWraps(space);
    const std::uint64_t most = std::min<std::uint64_t>(length, ZeroStartSums::kCached);
    std::array<TriplePass, 2> halves = {TriplePass(share.s3, most), TriplePass(share.s3, most)};
    KeyCounts pairs;
    pairs.keys.reserve(kPairEntries);
    pairs.counts.reserve(kPairEntries);
    Accumulator addByte(share.s1, most);
    Accumulator addPair(share.s2, most);
    // Handed-out counts need a table of their own: the counters stay with the pool.
    const bool wide = length - 2 > std::numeric_limits<std::uint32_t>::max();
    HugeArray<std::uint32_t> kept32(counts != nullptr && !wide ? kTripleEntries : 0);
    HugeArray<std::uint64_t> kept64(counts != nullptr && wide ? kTripleEntries : 0);
    // A table that holds nothing yet need not be read, only written.
    const bool zero = tables.TripleTouched().None();
    const bool pairsZero = tables.PairTouched().None();
    tables.TripleTouched().MarkAll();
    tables.PairTouched().MarkAll();

    // One pass over the counters, each half of the table in a thread of its own (where one can be
    // had): the first touch of the table's pages, which the kernel clears, is shared too.
    const TripleTable percent = tables.TriplePercent();
    constexpr auto kHalf = static_cast<std::uint32_t>(kTripleEntries / 2);
    {
        const auto upper = [&] {
            halves[1].Apply(space, wraps, kHalf, kTripleEntries, percent, zero, kept32.span(),
                            kept64.span());
        };
        std::jthread helper;
        try {
            helper = std::jthread(upper);
        } catch (const std::system_error&) {
            upper();
        }
        halves[0].Apply(space, wraps, 0, kHalf, percent, zero, kept32.span(), kept64.span());
    }
    for (Lane& lane : space.lanes) {
        lane.counters.Forget();
        lane.used = false;
    }

    // Every pair but the first ended a triple, and every byte but the first two ended one of those
    // pairs.
    std::vector<std::uint64_t>& pairCounts = halves[0].pairs;
    std::array<std::uint64_t, kByteEntries> byteCounts{};
    for (std::size_t p = 0; p < kPairEntries; ++p) {
        pairCounts[p] += halves[1].pairs[p];
        byteCounts[p & 0xFF] += pairCounts[p];
    }
    ++pairCounts[std::uint32_t{firstBytes[0]} << 8 | firstBytes[1]];
    ++byteCounts[firstBytes[0]];
    ++byteCounts[firstBytes[1]];
    for (std::size_t p = 0; p < kPairEntries; ++p) {
        if (pairCounts[p] == 0) continue;
        pairs.keys.push_back(static_cast<std::uint32_t>(p));
        pairs.counts.push_back(pairCounts[p]);
    }
    ApplyRuns(tables.PairPercent(), pairs.keys, pairs.counts, addPair, pairsZero);
    ApplyBytes(tables.BytePercent(), byteCounts, addByte);
    if (counts != nullptr) {
        TableCounts triples = wide ? TableCounts(Table::kTriple, std::move(kept64), false)
                                   : TableCounts(Table::kTriple, std::move(kept32), false);
        *counts = {length,
                   TableCounts(Table::kByte, std::vector(byteCounts.begin(), byteCounts.end())),
                   TableCounts(Table::kPair, std::move(pairs.keys), std::move(pairs.counts)),
                   std::move(triples)};
    }
}

namespace {

// How many bytes of `word` are not zero.
int NonZeroBytes(std::uint64_t word) {
    constexpr std::uint64_t kLow = 0x0101010101010101;
    word |= word >> 4;
    word |= word >> 2;
    word |= word >> 1;
    return std::popcount(word & kLow);
}

// The triples of [from, to) whose count is not zero, without changing any counter: a triple counted
// a multiple of 256 times has its counters at zero and its count in the carries or the wraps.
std::size_t DistinctTriples(const CountingSpace& space, const Wraps& wraps, std::uint32_t from,
                            std::uint32_t to) {
    const std::uint8_t* first = space.lanes[0].counters.Counts();
    const std::uint8_t* second = space.lanes[1].counters.Counts();
    const std::uint16_t* carries[] = {space.lanes[0].counters.Carries(),
                                      space.lanes[1].counters.Carries()};
    const auto counted = [&](std::uint32_t i) {
        return first[i] != 0 || second[i] != 0 || (carries[0] != nullptr && carries[0][i] != 0) ||
               (carries[1] != nullptr && carries[1][i] != 0);
    };
    std::size_t distinct = 0;
    if (carries[0] == nullptr && carries[1] == nullptr) {
        for (std::uint32_t g = from; g < to; g += 8) {
            std::uint64_t a = 0;
            std::uint64_t b = 0;
            std::memcpy(&a, first + g, sizeof a);
            std::memcpy(&b, second + g, sizeof b);
            distinct += static_cast<std::size_t>(NonZeroBytes(a | b));
        }
    } else {
        for (std::uint32_t i = from; i < to; ++i) distinct += counted(i) ? 1 : 0;
    }
    // Wraps are sorted by index; each index counts once, and only where nothing else counted it.
    auto wrap = std::ranges::lower_bound(wraps, std::pair<std::uint32_t, std::uint64_t>(from, 0));
    for (; wrap->first < to; ++wrap) {
        if (wrap != wraps.begin() && std::prev(wrap)->first == wrap->first) continue;
        if (wrap->second != 0 && !counted(wrap->first)) ++distinct;
    }
    return distinct;
}

// One thread's part of the pass that lists the triples of [from, to) into index and count from
// their first place on, and counts the pairs that end them.
void ListTriples(CountingSpace& space, const Wraps& wraps, std::uint32_t from, std::uint32_t to,
                 std::uint32_t* index, std::uint64_t* count, std::vector<std::uint64_t>& pairs) {
    TripleCountReader reader(space, wraps, from);
    std::array<std::uint64_t, TripleCountReader::kGroup> group{};
    for (std::uint32_t g = from; g < to; g += TripleCountReader::kGroup) {
        if (!reader.Take(g, group)) continue;
        for (std::uint32_t j = 0; j < TripleCountReader::kGroup; ++j) {
            const std::uint64_t k = group[j];
            if (k == 0) continue;
            *index++ = g + j;
            *count++ = k;
            pairs[(g + j) & 0xFFFF] += k;
        }
    }
}

}  // namespace

FileCounts TakeLargeCounts(CountingSpace& space, std::array<std::uint8_t, 2> firstBytes,
                           std::uint64_t length, CountThreads threads) {
    const std::uint32_t first = std::uint32_t{firstBytes[0]} << 8 | firstBytes[1];
    const std::pair<std::uint32_t, std::uint64_t> firstPair(first, 1);
    return TakeSummedCounts(space, std::span(&firstPair, 1), length, threads);
}

FileCounts TakeSummedCounts(CountingSpace& space,
                            std::span<const std::pair<std::uint32_t, std::uint64_t>> firstPairs,
                            std::uint64_t length, CountThreads threads) {
    // Allocate all that is needed before any counter changes: the listed triples, in exactly
    // the room they take, for each half of the table from its own place on.
    const Wraps wraps = ListWraps(space);
    constexpr auto kHalf = static_cast<std::uint32_t>(kTripleEntries / 2);
    const std::size_t lower = DistinctTriples(space, wraps, 0, kHalf);
    const std::size_t upper = DistinctTriples(space, wraps, kHalf, kTripleEntries);
    std::vector<std::uint32_t> index(lower + upper);
    std::vector<std::uint64_t> count(lower + upper);
    std::array<std::vector<std::uint64_t>, 2> pairCounts = {
        std::vector<std::uint64_t>(kPairEntries), std::vector<std::uint64_t>(kPairEntries)};
    {
        const auto listUpper = [&] {
            ListTriples(space, wraps, kHalf, kTripleEntries, index.data() + lower,
                        count.data() + lower, pairCounts[1]);
        };
        std::jthread helper;
        if (threads == CountThreads::kTwo) {
            try {
                helper = std::jthread(listUpper);
            } catch (const std::system_error&) {
                listUpper();
            }
        } else {
            listUpper();
        }
        ListTriples(space, wraps, 0, kHalf, index.data(), count.data(), pairCounts[0]);
    }
    for (Lane& lane : space.lanes) {
        lane.counters.Forget();
        lane.used = false;
    }
    // Every pair but a file's first ended a triple, and every byte but a file's first two ended
    // one of those pairs.
    std::vector<std::uint64_t>& pairs = pairCounts[0];
    std::vector<std::uint64_t> bytes(kByteEntries);
    for (std::size_t p = 0; p < kPairEntries; ++p) {
        pairs[p] += pairCounts[1][p];
        bytes[p & 0xFF] += pairs[p];
    }
    for (const auto& [pair, files] : firstPairs) {
        pairs[pair] += files;
        bytes[pair >> 8] += files;
        bytes[pair & 0xFF] += files;
    }
    return {length, TableCounts(Table::kByte, std::move(bytes)),
            TableCounts(Table::kPair, std::move(pairs)),
            TableCounts(Table::kTriple, std::move(index), std::move(count))};
}

}  // namespace bytedist
