#include "stats/tables.h"

#include <algorithm>
#include <iterator>

namespace bytedist {

void TouchRecord::MarkAll() {
    all_ = true;
    std::vector<std::uint32_t>().swap(listed_);
}

void TouchRecord::Add(std::span<const std::uint32_t> sorted) {
    if (all_ || sorted.empty()) return;
    if (listed_.size() + sorted.size() > kMaxListed) {
        MarkAll();
        return;
    }
    if (listed_.empty()) {
        listed_.assign(sorted.begin(), sorted.end());
        return;
    }
    std::vector<std::uint32_t> merged;
    merged.reserve(listed_.size() + sorted.size());
    std::set_union(listed_.begin(), listed_.end(), sorted.begin(), sorted.end(),
                   std::back_inserter(merged));
    listed_.swap(merged);
}

void TouchRecord::Reset() {
    all_ = false;
    listed_.clear();
}

PercentTables::PercentTables()
    : bytes_(kByteEntries), pairs_(kPairEntries), triples_(kTripleEntries) {
    // Fresh from the system every entry is +0.0, so the first ClearTables writes nothing, and the
    // pages of the 64 MiB are first touched where a file puts its shares.
    pairTouched_.Reset();
    tripleTouched_.Reset();
}

namespace {
// Zeroes what the record says may be non-zero, then records that nothing is. listedZero: the
// listed entries are +0.0 already.
void ClearRecorded(std::span<float> table, TouchRecord& touched, bool listedZero) {
    if (touched.All()) {
        std::fill(table.begin(), table.end(), 0.0f);
    } else if (!listedZero) {
        // Listed entries lie scattered: ask for their lines ahead, so that the misses overlap.
        constexpr std::size_t kAhead = 64;
        const std::span<const std::uint32_t> listed = touched.Listed();
        for (std::size_t k = 0; k < listed.size(); ++k) {
            if (k + kAhead < listed.size()) __builtin_prefetch(&table[listed[k + kAhead]], 1);
            table[listed[k]] = 0.0f;
        }
    }
    touched.Reset();
}
}  // namespace

void ClearTables(PercentTables& tables) {
    std::ranges::fill(tables.BytePercent(), 0.0f);
    ClearRecorded(tables.PairPercent(), tables.PairTouched(), false);
    ClearRecorded(tables.TriplePercent(), tables.TripleTouched(), false);
}

void ClearTablesListedZero(PercentTables& tables) {
    std::ranges::fill(tables.BytePercent(), 0.0f);
    ClearRecorded(tables.PairPercent(), tables.PairTouched(), true);
    ClearRecorded(tables.TriplePercent(), tables.TripleTouched(), true);
}

}  // namespace bytedist
