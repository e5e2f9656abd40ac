/*
 * Turns a file's counts into table percentages, overwriting each counted entry with its share;
 * loading also updates the pair and triple touch records first.
 */
#include "stats/count_shares.h"

#include <span>

#include "stats/share.h"

namespace bytedist {

// A count of 2 among 4 positions adds 25 twice to zero, giving 50.
float AccumulatedPercent(std::uint64_t count, std::uint64_t positions) {
    if (count == 0) return 0.0f;
    return AddRepeated(0.0f, PercentShare(positions), count);
}

namespace {

void RecordCounted(const TableCounts& table, TouchRecord& touched) {
    // Past this limit the whole table is marked and no index list is built.
    if (table.Distinct() > TouchRecord::kMaxListed) {
        touched.MarkAll();
        return;
    }
    std::vector<std::uint32_t> listed;
    listed.reserve(table.Distinct());
    table.ForEach([&](std::uint32_t i, std::uint64_t) { listed.push_back(i); });
    touched.Add(listed);
}

void Write(std::span<float> percent, const TableCounts& table, SharesDrawn kind) {
    if (table.Distinct() == 0) return;
    ShareOf share(table.Positions(), kind);
    table.ForEach([&](std::uint32_t i, std::uint64_t k) { percent[i] = share(k); });
}

}  // namespace

void WriteShares(PercentTables& tables, const FileCounts& counts, SharesDrawn kind) {
    Write(tables.BytePercent(), counts.bytes, kind);
    Write(tables.PairPercent(), counts.pairs, kind);
    Write(tables.TriplePercent(), counts.triples, kind);
}

void LoadShares(PercentTables& tables, const FileCounts& counts, SharesDrawn kind) {
    // Recording can allocate, so both records come before WriteShares: if one throws, no
    // percentage has changed yet.
    RecordCounted(counts.pairs, tables.PairTouched());
    RecordCounted(counts.triples, tables.TripleTouched());
    WriteShares(tables, counts, kind);
}

}  // namespace bytedist
