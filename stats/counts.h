#pragma once
// Exact counts of one file: how often each byte value, each pair and each triple of adjacent
// bytes occurs. Unlike the percentage tables, which follow the float accumulation the diagram is
// drawn from, these are plain integers, exact for files of any length.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "stats/huge_array.h"

namespace bytedist {

enum class Table { kByte, kPair, kTriple };
inline constexpr std::array<Table, 3> kAllTables = {Table::kByte, Table::kPair, Table::kTriple};

// "byte", "pair", "triple".
const char* TableName(Table table);
// 256, 65,536 and 16,777,216 entries, of 1, 2 and 3 bytes.
std::size_t TableEntries(Table table);
int TableWidth(Table table);
// The entry's bytes as lowercase hex separated by spaces ("4d 5a 90"), earliest byte first.
std::string EntryBytes(Table table, std::uint32_t index);

// The counts of one table: the non-zero entries listed (index ascending) or, for tables with
// many distinct entries, held as a dense array, whichever takes less memory.
class TableCounts {
public:
    TableCounts() = default;
    // From the listed non-zero entries, index ascending.
    TableCounts(Table table, std::vector<std::uint32_t> index, std::vector<std::uint64_t> count);
    // From a dense array of all the table's entries, listed instead where that takes less memory
    // and `compact` allows the time it takes.
    TableCounts(Table table, std::vector<std::uint64_t> dense, bool compact = true);
    TableCounts(Table table, HugeArray<std::uint64_t> dense, bool compact = true);
    // 32-bit counters, for large files of fewer than 2^32 positions.
    TableCounts(Table table, HugeArray<std::uint32_t> dense, bool compact = true);

    Table Kind() const { return table_; }
    // Positions counted: the sum of all counts.
    std::uint64_t Positions() const {
        Tally();
        return positions_;
    }
    // Entries whose count is not zero.
    std::size_t Distinct() const {
        Tally();
        return distinct_;
    }
    std::uint64_t At(std::uint32_t index) const;
    // Memory held, in bytes.
    std::size_t MemoryBytes() const;
    // The 32-bit counters of a dense table, or nothing when it is held otherwise: for walking
    // two dense tables side by side without a cursor.
    std::span<const std::uint32_t> Dense32() const {
        const auto* dense = std::get_if<HugeArray<std::uint32_t>>(&storage_);
        return dense != nullptr ? dense->span() : std::span<const std::uint32_t>();
    }
    // The non-zero entries and their counts, index ascending, when the table holds them listed;
    // nothing when it is held dense.
    std::span<const std::uint32_t> ListedIndex() const {
        const auto* listed = std::get_if<ListedEntries>(&storage_);
        return listed != nullptr ? std::span<const std::uint32_t>(listed->index)
                                 : std::span<const std::uint32_t>();
    }
    std::span<const std::uint64_t> ListedCounts() const {
        const auto* listed = std::get_if<ListedEntries>(&storage_);
        return listed != nullptr ? std::span<const std::uint64_t>(listed->count)
                                 : std::span<const std::uint64_t>();
    }
    // The listed entries, taken over; the table is empty afterwards. Empty lists for a table held
    // dense.
    std::pair<std::vector<std::uint32_t>, std::vector<std::uint64_t>> TakeListed() &&;
    // Whether listing the entries would take less memory than the table takes now.
    bool WouldShrink() const;
    // A copy in as little memory as it takes: listed, or dense with 32-bit counts where they fit.
    TableCounts Compacted() const;

    // Calls visit(index, count) for every non-zero entry, index ascending.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        std::visit(
            [&](const auto& held) {
                if constexpr (std::is_same_v<std::decay_t<decltype(held)>, ListedEntries>) {
                    for (std::size_t i = 0; i < held.index.size(); ++i)
                        visit(held.index[i], held.count[i]);
                } else {
                    for (std::size_t i = 0; i < held.size(); ++i)
                        if (held[i] != 0)
                            visit(static_cast<std::uint32_t>(i), std::uint64_t{held[i]});
                }
            },
            storage_);
    }

    // Walks the non-zero entries, index ascending, one at a time: for walking two tables side
    // by side.
    class Cursor {
    public:
        explicit Cursor(const TableCounts& counts) : counts_(counts) { Settle(); }
        bool Valid() const { return valid_; }
        std::uint32_t Index() const { return index_; }
        std::uint64_t Count() const { return count_; }
        void Advance() {
            ++position_;
            Settle();
        }

    private:
        void Settle();

        const TableCounts& counts_;
        std::size_t position_ = 0;
        bool valid_ = false;
        std::uint32_t index_ = 0;
        std::uint64_t count_ = 0;
    };

private:
    // Counts positions and distinct entries, once: a pass over a dense table is not free, and
    // the analysis hands its counts over whether or not anyone asks for these.
    void Tally() const;
    void ListIfSmaller();
    // A copy with the non-zero entries listed.
    TableCounts Listed() const;

    Table table_ = Table::kByte;
    mutable bool tallied_ = false;
    mutable std::uint64_t positions_ = 0;
    mutable std::size_t distinct_ = 0;
    // The non-zero entries listed, index ascending; or every entry's count, dense.
    struct ListedEntries {
        std::vector<std::uint32_t> index;
        std::vector<std::uint64_t> count;
    };
    std::variant<ListedEntries, std::vector<std::uint64_t>, HugeArray<std::uint32_t>,
                 HugeArray<std::uint64_t>>
        storage_;
};

// The exact counts of one file of `size` bytes: size, size - 1 and size - 2 positions.
struct FileCounts {
    std::uint64_t size = 0;
    TableCounts bytes;
    TableCounts pairs;
    TableCounts triples;

    const TableCounts& Of(Table table) const;
    std::size_t MemoryBytes() const {
        return bytes.MemoryBytes() + pairs.MemoryBytes() + triples.MemoryBytes();
    }
};

// The same counts in as little memory as they take: dense tables with few distinct entries are
// listed. For counts that are kept a while; the analysis hands them out as it counted them. The
// counts themselves where no table would shrink, so that keeping them copies nothing.
std::shared_ptr<const FileCounts> Compacted(std::shared_ptr<const FileCounts> counts);

// The counts of a file as the literal loop sees it, from its bytes: the reference for the counts
// that the analysis hands out.
FileCounts CountLiterally(const std::vector<std::uint8_t>& data);

}  // namespace bytedist
