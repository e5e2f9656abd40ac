#include "python/core.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/errors.h"
#include "base/path_check.h"
#include "stats/analysis.h"
#include "stats/count_shares.h"
#include "stats/share.h"

namespace bytedist::python {

namespace {

// Writes the non-zero values of one table and records them as touched: the drawing visits only
// what the record lists.
void LoadRecorded(std::span<float> table, TouchRecord& touched, std::span<const float> values) {
    std::vector<std::uint32_t> listed;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == 0.0F) continue;
        table[i] = values[i];
        listed.push_back(static_cast<std::uint32_t>(i));
    }
    touched.Add(listed);
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

FileCounts CountFile(const std::string& path, PercentTables& tables) {
    // The analysis passes over what is not an ordinary file in silence, as the window does; a
    // caller who names one file wants to hear why it gave nothing.
    const PathCheck check = CheckPath(path);
    switch (check.kind) {
        case PathKind::kOrdinaryFile:
            break;
        case PathKind::kMissing:
            throw CountFailure(Failure::kMissing, check.error, path, std::strerror(check.error));
        case PathKind::kOther:
            throw CountFailure(Failure::kNotOrdinary, IsFolder(path) ? EISDIR : 0, path,
                               "not an ordinary file");
        case PathKind::kFailed:  // no permission to search a folder on the way, ...
            throw CountFailure(Failure::kOpen, check.error, path, std::strerror(check.error));
    }
    ClearTables(tables);
    FileCounts counts;
    try {
        CalcPercents(tables, path, {}, &counts);
    } catch (const EZeroDivide& e) {
        throw CountFailure(Failure::kTooShort, 0, path, e.what());
    } catch (const FileError& e) {
        const Failure kind = e.What() == "cannot open file" ? Failure::kOpen : Failure::kRead;
        throw CountFailure(kind, e.Error(), path, e.What() + ": " + e.Reason());
    }
    // Every file the analysis reads has 3 bytes or more; none means it vanished after the check.
    if (counts.size == 0)
        throw CountFailure(Failure::kMissing, ENOENT, path, std::strerror(ENOENT));
    return counts;
}

Sparse Listed(const TableCounts& counts) {
    Sparse out;
    out.index.reserve(counts.Distinct());
    out.count.reserve(counts.Distinct());
    counts.ForEach([&](std::uint32_t i, std::uint64_t count) {
        out.index.push_back(i);
        out.count.push_back(count);
    });
    return out;
}

Sparse MergeSparse(std::span<const std::uint32_t> indexA, std::span<const std::uint64_t> countA,
                   std::span<const std::uint32_t> indexB, std::span<const std::uint64_t> countB) {
    Sparse out;
    out.index.reserve(indexA.size() + indexB.size());
    out.count.reserve(indexA.size() + indexB.size());
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < indexA.size() || b < indexB.size()) {
        if (b == indexB.size() || (a < indexA.size() && indexA[a] < indexB[b])) {
            out.index.push_back(indexA[a]);
            out.count.push_back(countA[a++]);
        } else if (a == indexA.size() || indexB[b] < indexA[a]) {
            out.index.push_back(indexB[b]);
            out.count.push_back(countB[b++]);
        } else {
            out.index.push_back(indexA[a]);
            out.count.push_back(countA[a++] + countB[b++]);
        }
    }
    return out;
}

Listing ListCounts(const FileCounts& counts) {
    Listing out;
    out.size = counts.size;
    counts.bytes.ForEach([&](std::uint32_t i, std::uint64_t n) { out.bytes[i] = n; });
    counts.pairs.ForEach([&](std::uint32_t i, std::uint64_t n) { out.pairs[i] = n; });
    out.triples = Listed(counts.triples);
    return out;
}

Tally::Tally() : triples_(kTripleEntries), blockTouched_(kTripleEntries >> kBlockBits) {}

void Tally::Add(const FileCounts& counts) {
    sums_.size += counts.size;
    counts.bytes.ForEach([&](std::uint32_t i, std::uint64_t n) { sums_.bytes[i] += n; });
    counts.pairs.ForEach([&](std::uint32_t i, std::uint64_t n) { sums_.pairs[i] += n; });
    // A large file's triples with many distinct ones come as a dense table: one straight pass
    // adds it, where visiting its entries one by one costs a branch each.
    const std::span<const std::uint32_t> dense = counts.triples.Dense32();
    if (dense.size() == triples_.size()) {
        std::uint64_t* sums = triples_.data();
        for (std::size_t i = 0; i < dense.size(); ++i) sums[i] += dense[i];
        std::fill(blockTouched_.begin(), blockTouched_.end(), true);
        return;
    }
    counts.triples.ForEach([&](std::uint32_t i, std::uint64_t n) {
        triples_[i] += n;
        blockTouched_[i >> kBlockBits] = true;
    });
}

Listing Tally::Take() {
    Sparse& listed = sums_.triples;
    for (std::size_t block = 0; block < blockTouched_.size(); ++block) {
        if (!blockTouched_[block]) continue;
        blockTouched_[block] = false;
        const std::size_t end = (block + 1) << kBlockBits;
        for (std::size_t i = block << kBlockBits; i < end; ++i) {
            if (triples_[i] == 0) continue;
            listed.index.push_back(static_cast<std::uint32_t>(i));
            listed.count.push_back(triples_[i]);
            triples_[i] = 0;
        }
    }
    return std::exchange(sums_, Listing{});
}

FileCounts MakeCounts(std::uint64_t size, std::span<const std::uint64_t> bytes,
                      std::span<const std::uint64_t> pairs,
                      std::span<const std::uint32_t> tripleIndex,
                      std::span<const std::uint64_t> tripleCount) {
    return {size, TableCounts(Table::kByte, std::vector<std::uint64_t>(bytes.begin(), bytes.end())),
            TableCounts(Table::kPair, std::vector<std::uint64_t>(pairs.begin(), pairs.end())),
            TableCounts(Table::kTriple,
                        std::vector<std::uint32_t>(tripleIndex.begin(), tripleIndex.end()),
                        std::vector<std::uint64_t>(tripleCount.begin(), tripleCount.end()))};
}

void LoadTables(PercentTables& tables, std::span<const float> bytes, std::span<const float> pairs,
                std::span<const float> triples) {
    ClearTables(tables);
    std::copy(bytes.begin(), bytes.end(), tables.BytePercent().begin());
    LoadRecorded(tables.PairPercent(), tables.PairTouched(), pairs);
    LoadRecorded(tables.TriplePercent(), tables.TripleTouched(), triples);
}

void LoadExactShares(PercentTables& tables, const FileCounts& counts) {
    ClearTables(tables);
    LoadShares(tables, counts, SharesDrawn::kExact);
}

}  // namespace bytedist::python
