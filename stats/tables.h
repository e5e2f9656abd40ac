#pragma once
// The three percentage tables of one file, and the record of which of their entries may be
// non-zero, so that clearing and drawing cost what the file brought rather than 64 MiB.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stats/huge_array.h"

namespace bytedist {

inline constexpr std::size_t kByteEntries = 256;
inline constexpr std::size_t kPairEntries = 65536;
inline constexpr std::size_t kTripleEntries = 16777216;

using ByteTable = std::span<float, kByteEntries>;
using PairTable = std::span<float, kPairEntries>;
using TripleTable = std::span<float, kTripleEntries>;
using ConstByteTable = std::span<const float, kByteEntries>;
using ConstPairTable = std::span<const float, kPairEntries>;
using ConstTripleTable = std::span<const float, kTripleEntries>;

// Which entries of one table may hold something other than +0.0: either every entry, or the
// listed ones. Every entry outside the record is +0.0.
class TouchRecord {
public:
    // Lists longer than this are not worth keeping: a full pass is as cheap.
    static constexpr std::size_t kMaxListed = std::size_t{1} << 20;

    bool All() const { return all_; }
    // Whether every entry is +0.0.
    bool None() const { return !all_ && listed_.empty(); }
    // Sorted ascending, no repeats; meaningful when !All().
    std::span<const std::uint32_t> Listed() const { return listed_; }

    void MarkAll();
    // Adds sorted, repeat-free indices.
    void Add(std::span<const std::uint32_t> sorted);
    // Forgets everything: the caller has made every entry +0.0.
    void Reset();

private:
    bool all_ = true;
    std::vector<std::uint32_t> listed_;
};

// Owns BytePercent (1 KiB), PairPercent (256 KiB) and TriplePercent (64 MiB). The content is
// unspecified until the first ClearTables. Allocation failure throws std::bad_alloc.
class PercentTables {
public:
    PercentTables();
    PercentTables(const PercentTables&) = delete;
    PercentTables& operator=(const PercentTables&) = delete;

    ByteTable BytePercent() { return ByteTable(bytes_.data(), kByteEntries); }
    PairTable PairPercent() { return PairTable(pairs_.data(), kPairEntries); }
    TripleTable TriplePercent() { return TripleTable(triples_.data(), kTripleEntries); }
    ConstByteTable BytePercent() const { return ConstByteTable(bytes_.data(), kByteEntries); }
    ConstPairTable PairPercent() const { return ConstPairTable(pairs_.data(), kPairEntries); }
    ConstTripleTable TriplePercent() const {
        return ConstTripleTable(triples_.data(), kTripleEntries);
    }

    // Whoever writes entries directly must record them here (MarkAll is always safe).
    TouchRecord& PairTouched() { return pairTouched_; }
    TouchRecord& TripleTouched() { return tripleTouched_; }
    const TouchRecord& PairTouched() const { return pairTouched_; }
    const TouchRecord& TripleTouched() const { return tripleTouched_; }

private:
    HugeArray<float> bytes_;
    HugeArray<float> pairs_;
    HugeArray<float> triples_;
    TouchRecord pairTouched_;
    TouchRecord tripleTouched_;
};

// Sets every entry of the three tables to +0.0 (bytes, then pairs, then triples).
void ClearTables(PercentTables& tables);

// The same for tables whose listed entries the caller has already set to +0.0 (as it read them,
// say): only the bytes and the tables recorded whole are written.
void ClearTablesListedZero(PercentTables& tables);

}  // namespace bytedist
