#include "stats/counts.h"

#include <algorithm>
#include <limits>
#include <utility>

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
    : table_(table), index_(std::move(index)), count_(std::move(count)) {}

TableCounts::TableCounts(Table table, std::vector<std::uint64_t> dense, bool compact)
    : table_(table), dense64_(std::move(dense)) {
    if (compact) ListIfSmaller();
}

TableCounts::TableCounts(Table table, HugeArray<std::uint64_t> dense, bool compact)
    : table_(table), huge64_(std::move(dense)) {
    if (compact) ListIfSmaller();
}

TableCounts::TableCounts(Table table, HugeArray<std::uint32_t> dense, bool compact)
    : table_(table), dense32_(std::move(dense)) {
    if (compact) ListIfSmaller();
}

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

std::uint64_t TableCounts::At(std::uint32_t index) const {
    if (dense32_.size() != 0) return index < dense32_.size() ? dense32_[index] : 0;
    if (!dense64_.empty()) return index < dense64_.size() ? dense64_[index] : 0;
    if (huge64_.size() != 0) return index < huge64_.size() ? huge64_[index] : 0;
    const auto it = std::lower_bound(index_.begin(), index_.end(), index);
    return it != index_.end() && *it == index
               ? count_[static_cast<std::size_t>(it - index_.begin())]
               : 0;
}

std::size_t TableCounts::MemoryBytes() const {
    return index_.capacity() * sizeof(std::uint32_t) + count_.capacity() * sizeof(std::uint64_t) +
           dense64_.capacity() * sizeof(std::uint64_t) + dense32_.size() * sizeof(std::uint32_t) +
           huge64_.size() * sizeof(std::uint64_t);
}

void TableCounts::Cursor::Settle() {
    const TableCounts& c = counts_;
    const auto dense = [&](const auto& array, std::size_t size) {
        while (position_ < size && array[position_] == 0) ++position_;
        valid_ = position_ < size;
        if (valid_) {
            index_ = static_cast<std::uint32_t>(position_);
            count_ = array[position_];
        }
    };
    if (c.dense32_.size() != 0) {
        dense(c.dense32_, c.dense32_.size());
    } else if (!c.dense64_.empty()) {
        dense(c.dense64_, c.dense64_.size());
    } else if (c.huge64_.size() != 0) {
        dense(c.huge64_, c.huge64_.size());
    } else {
        valid_ = position_ < c.index_.size();
        if (valid_) {
            index_ = c.index_[position_];
            count_ = c.count_[position_];
        }
    }
}

namespace {
constexpr std::size_t kListedEntryBytes = sizeof(std::uint32_t) + sizeof(std::uint64_t);
}  // namespace

bool TableCounts::WouldShrink() const { return Distinct() * kListedEntryBytes < MemoryBytes(); }

TableCounts TableCounts::Compacted() const {
    const std::size_t entries = TableEntries(table_);
    if (Distinct() * kListedEntryBytes >= entries * sizeof(std::uint32_t) &&
        Positions() <= std::numeric_limits<std::uint32_t>::max()) {
        HugeArray<std::uint32_t> dense(entries);
        ForEach(
            [&](std::uint32_t i, std::uint64_t k) { dense[i] = static_cast<std::uint32_t>(k); });
        return {table_, std::move(dense), /*compact=*/false};
    }
    if (Distinct() * kListedEntryBytes >= entries * sizeof(std::uint64_t)) {
        HugeArray<std::uint64_t> dense(entries);
        ForEach([&](std::uint32_t i, std::uint64_t k) { dense[i] = k; });
        return {table_, std::move(dense), /*compact=*/false};
    }
    return Listed();
}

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
