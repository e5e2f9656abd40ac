/*
 * Holds a table's counts either as two parallel lists or as one of three kinds of dense array, and
 * picks between them by memory. Tally, Listed and Compacted all read the entries through ForEach,
 * while At, MemoryBytes and Cursor look into the storage themselves. WouldShrink needs the tally,
 * so the first question about size costs a pass over the table. Listed indices must ascend without
 * repeats and carry non-zero counts, as the searches and walks do not check this.
 */
#include "stats/counts.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

namespace bytedist {

const char* TableName(Table table) {
    switch (table) {
        case Table::kByte:
            return "byte";
        case Table::kPair:
            return "pair";
        case Table::kTriple:
            return "triple";
    }
    return "";
}

// One entry for each value of the table's bytes: width 2 gives 1 << 16 = 65,536.
std::size_t TableEntries(Table table) { return std::size_t{1} << (8 * TableWidth(table)); }

int TableWidth(Table table) {
    switch (table) {
        case Table::kByte:
            return 1;
        case Table::kPair:
            return 2;
        case Table::kTriple:
            return 3;
    }
    return 1;
}

// Goes from the highest byte of the index down, as the earliest byte of the file is the most
// significant: pair 0x0a41 shifts by 8, then 0, and gives "0a 41".
std::string EntryBytes(Table table, std::uint32_t index) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int k = TableWidth(table) - 1; k >= 0; --k) {
        const unsigned byte = (index >> (8 * k)) & 0xFFU;
        if (!out.empty()) out += ' ';
        out += kHex[byte >> 4];
        out += kHex[byte & 0xFU];
    }
    return out;
}

TableCounts::TableCounts(Table table, std::vector<std::uint32_t> index,
                         std::vector<std::uint64_t> count)
    : table_(table), storage_(ListedEntries{std::move(index), std::move(count)}) {}

// With compact false the array is kept without being looked at; with true it is tallied at once,
// to weigh it against a list.
TableCounts::TableCounts(Table table, std::vector<std::uint64_t> dense, bool compact)
    : table_(table), storage_(std::move(dense)) {
    if (compact) ListIfSmaller();
}

TableCounts::TableCounts(Table table, HugeArray<std::uint64_t> dense, bool compact)
    : table_(table), storage_(std::move(dense)) {
    if (compact) ListIfSmaller();
}

TableCounts::TableCounts(Table table, HugeArray<std::uint32_t> dense, bool compact)
    : table_(table), storage_(std::move(dense)) {
    if (compact) ListIfSmaller();
}

// Caches its sums although const, so the first call writes to the object. Threads that share a
// table need it tallied before they read it together.
void TableCounts::Tally() const {
    if (tallied_) return;
    tallied_ = true;
    // Summed in locals: the members would be stored back at every entry.
    std::uint64_t positions = 0;
    std::size_t distinct = 0;
    ForEach([&](std::uint32_t, std::uint64_t count) {
        positions += count;
        ++distinct;
    });
    positions_ = positions;
    distinct_ = distinct;
}

// A listed entry takes 12 bytes, a dense one 4 or 8 whether it is zero or not.
void TableCounts::ListIfSmaller() {
    if (WouldShrink()) *this = Listed();
}

// Reserves exactly Distinct() entries, so neither list carries spare capacity from growing. The
// copy starts untallied and sums itself again when asked.
TableCounts TableCounts::Listed() const {
    std::vector<std::uint32_t> index;
    std::vector<std::uint64_t> count;
    index.reserve(Distinct());
    count.reserve(Distinct());
    ForEach([&](std::uint32_t i, std::uint64_t k) {
        index.push_back(i);
        count.push_back(k);
    });
    return {table_, std::move(index), std::move(count)};
}

// An entry that is not listed has count 0, and so has an index past the end of a dense array. The
// binary search relies on the ascending order.
std::uint64_t TableCounts::At(std::uint32_t index) const {
    if (const auto* listed = std::get_if<ListedEntries>(&storage_)) {
        const auto it = std::lower_bound(listed->index.begin(), listed->index.end(), index);
        return it != listed->index.end() && *it == index
                   ? listed->count[static_cast<std::size_t>(it - listed->index.begin())]
                   : 0;
    }
    return std::visit(
        [&](const auto& dense) -> std::uint64_t {
            // Listed tables have returned above; this branch is here because std::visit must
            // compile for every alternative.
            if constexpr (std::is_same_v<std::decay_t<decltype(dense)>, ListedEntries>) {
                return 0;
            } else {
                return index < dense.size() ? dense[index] : 0;
            }
        },
        storage_);
}

// Vectors are charged for their capacity, not just the elements in use. The sizeof does not
// evaluate held[0], so an empty array is no problem.
std::size_t TableCounts::MemoryBytes() const {
    return std::visit(
        [](const auto& held) -> std::size_t {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, ListedEntries>) {
                return held.index.capacity() * sizeof(std::uint32_t) +
                       held.count.capacity() * sizeof(std::uint64_t);
            } else if constexpr (std::is_same_v<Held, std::vector<std::uint64_t>>) {
                return held.capacity() * sizeof(std::uint64_t);
            } else {
                return held.size() * sizeof(held[0]);
            }
        },
        storage_);
}

// Loads the entry at position_, or in a dense table the next non-zero one from there on. Advance
// steps past the current entry first, otherwise this would find it again. At the end only valid_
// changes: index_ and count_ keep their last values.
void TableCounts::Cursor::Settle() {
    std::visit(
        [&](const auto& held) {
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, ListedEntries>) {
                valid_ = position_ < held.index.size();
                if (valid_) {
                    index_ = held.index[position_];
                    count_ = held.count[position_];
                }
            } else {
                const std::size_t size = held.size();
                while (position_ < size && held[position_] == 0) ++position_;
                valid_ = position_ < size;
                if (valid_) {
                    index_ = static_cast<std::uint32_t>(position_);
                    count_ = held[position_];
                }
            }
        },
        counts_.storage_);
}

namespace {
constexpr std::size_t kListedEntryBytes = sizeof(std::uint32_t) + sizeof(std::uint64_t);
}  // namespace

std::pair<std::vector<std::uint32_t>, std::vector<std::uint64_t>> TableCounts::TakeListed() && {
    std::pair<std::vector<std::uint32_t>, std::vector<std::uint64_t>> out;
    // Replacing the whole object also drops the cached tally, which would otherwise still describe
    // the entries moved out. A dense table is left as it is.
    if (auto* listed = std::get_if<ListedEntries>(&storage_)) {
        out = {std::move(listed->index), std::move(listed->count)};
        *this = TableCounts(table_, std::vector<std::uint32_t>(), std::vector<std::uint64_t>());
    }
    return out;
}

// A dense byte table of 64-bit counts takes 256 * 8 = 2,048 bytes: with 170 distinct values a list
// takes 2,040 and wins, with 171 it takes 2,052 and does not.
bool TableCounts::WouldShrink() const { return Distinct() * kListedEntryBytes < MemoryBytes(); }

TableCounts TableCounts::Compacted() const {
    const std::size_t entries = TableEntries(table_);
    // Dense 32-bit counts win once a third of the entries are in use: for pairs from 21,846
    // distinct, as 21,846 * 12 = 262,152 reaches 65,536 * 4 = 262,144. No single count can exceed
    // the sum, so a sum that fits in 32 bits makes the narrowing below exact.
    if (Distinct() * kListedEntryBytes >= entries * sizeof(std::uint32_t) &&
        Positions() <= std::numeric_limits<std::uint32_t>::max()) {
        HugeArray<std::uint32_t> dense(entries);
        ForEach(
            [&](std::uint32_t i, std::uint64_t k) { dense[i] = static_cast<std::uint32_t>(k); });
        return {table_, std::move(dense), /*compact=*/false};
    }
    // Reached with too few entries for the case above or a sum too large for it. 64-bit counts
    // need two thirds of the entries in use, 43,691 for pairs; below that the list is smaller.
    if (Distinct() * kListedEntryBytes >= entries * sizeof(std::uint64_t)) {
        HugeArray<std::uint64_t> dense(entries);
        ForEach([&](std::uint32_t i, std::uint64_t k) { dense[i] = k; });
        return {table_, std::move(dense), /*compact=*/false};
    }
    return Listed();
}

// One table that would shrink is enough to copy all three. The caller's original is not changed
// and lives on while anyone else holds it.
std::shared_ptr<const FileCounts> Compacted(std::shared_ptr<const FileCounts> counts) {
    const FileCounts& c = *counts;
    if (!c.bytes.WouldShrink() && !c.pairs.WouldShrink() && !c.triples.WouldShrink()) return counts;
    return std::make_shared<const FileCounts>(
        FileCounts{c.size, c.bytes.Compacted(), c.pairs.Compacted(), c.triples.Compacted()});
}

const TableCounts& FileCounts::Of(Table table) const {
    switch (table) {
        case Table::kByte:
            return bytes;
        case Table::kPair:
            return pairs;
        case Table::kTriple:
            break;
    }
    return triples;
}

// The last three bytes slide through w2, w1 and w0, newest in w0. The checks on i keep the initial
// zeros from being counted as bytes of the file: 01 02 03 gives pairs 0x0102 and 0x0203 and the
// single triple 0x010203, and an empty file gives no counts.
FileCounts CountLiterally(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint64_t> bytes(TableEntries(Table::kByte));
    std::vector<std::uint64_t> pairs(TableEntries(Table::kPair));
    std::vector<std::uint64_t> triples(TableEntries(Table::kTriple));
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
    std::uint32_t w2 = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        w2 = w1;
        w1 = w0;
        w0 = data[i];
        ++bytes[w0];
        if (i >= 1) ++pairs[w1 << 8 | w0];
        if (i >= 2) ++triples[w2 << 16 | w1 << 8 | w0];
    }
    return {data.size(), TableCounts(Table::kByte, std::move(bytes)),
            TableCounts(Table::kPair, std::move(pairs)),
            TableCounts(Table::kTriple, std::move(triples))};
}

}  // namespace bytedist
