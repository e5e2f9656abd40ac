#include "python/core.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/path_check.h"
#include "stats/analysis.h"
#include "stats/count_shares.h"
#include "stats/counting_sum.h"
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

[[noreturn]] void Overflow() { throw std::overflow_error("counts add up to more than 2^64 - 1"); }

// a + b, or std::overflow_error.
std::uint64_t CheckedAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) Overflow();
    return sum;
}

// The positions of one table, or std::overflow_error.
std::uint64_t CheckedPositions(const TableCounts& counts) {
    std::uint64_t positions = 0;
    counts.ForEach([&](std::uint32_t, std::uint64_t n) { positions = CheckedAdd(positions, n); });
    return positions;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

namespace {

// The analysis passes over what is not an ordinary file in silence, as the window does; a caller
// who names one file wants to hear why it gave nothing.
void CheckFile(const std::string& path) {
    const PathCheck check = CheckPath(path);
    switch (check.kind) {
        case PathKind::kOrdinaryFile:
            break;
        case PathKind::kMissing:
            // A loop of links is there but cannot be followed: it is reported as one that cannot
            // be opened, with the system's reason, as the corpus listing reports it.
            throw CountFailure(check.error == ELOOP ? Failure::kOpen : Failure::kMissing,
                               check.error, path, std::strerror(check.error));
        case PathKind::kOther:
            throw CountFailure(Failure::kNotOrdinary, IsFolder(path) ? EISDIR : 0, path,
                               "not an ordinary file");
        case PathKind::kFailed:  // no permission to search a folder on the way, ...
            throw CountFailure(Failure::kOpen, check.error, path, std::strerror(check.error));
    }
}

// Reads the file as `read` does, with its failures told apart; `read` returns whether the path
// named a file.
template <class Read>
void ReadChecked(const std::string& path, Read read) {
    CheckFile(path);
    bool found = false;
    try {
        found = read();
    } catch (const EFileTooShort& e) {
        throw CountFailure(Failure::kTooShort, 0, path, e.Reason());
    } catch (const FileError& e) {
        const Failure kind = e.Kind() == FileErrorKind::kOpen ? Failure::kOpen : Failure::kRead;
        throw CountFailure(kind, e.Error(), path, e.What() + ": " + e.Reason());
    }
    // None means the file vanished after the check.
    if (!found) throw CountFailure(Failure::kMissing, ENOENT, path, std::strerror(ENOENT));
}

}  // namespace

FileCounts CountFile(const std::string& path, PercentTables& tables) {
    ClearTables(tables);
    FileCounts counts;
    // Every file the analysis reads has 3 bytes or more.
    ReadChecked(path, [&] {
        CalcPercents(tables, path, {}, &counts);
        return counts.size != 0;
    });
    return counts;
}

std::uint64_t ProfileRows(std::uint64_t size, ProfileBlocks blocks) {
    if (size == 0) return 0;
    // Starts below the end, and the first block that reaches the end is the last.
    const std::uint64_t below = (size - 1) / blocks.step + 1;
    const std::uint64_t reaching =
        size <= blocks.block ? 1 : (size - blocks.block - 1) / blocks.step + 2;
    return std::min(below, reaching);
}

std::uint64_t MemoryThereIs() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    std::uint64_t memory = std::numeric_limits<std::uint64_t>::max();
    if (pages > 0 && pageSize > 0)
        memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        memory = std::min<std::uint64_t>(memory, limit.rlim_cur);
    return memory;
}

ProfileColumns ProfileOf(const std::string& path, ProfileBlocks blocks, std::uint64_t memoryBytes) {
    ProfileColumns out;
    ReadChecked(path, [&] {
        // The rows are known from the size before any is made: what cannot fit is refused at
        // once rather than after the columns have grown through the memory there is. A file
        // that grows while it is read only makes the columns grow past what is reserved.
        struct stat info {};
        const std::uint64_t size =
            ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
        const std::uint64_t rows = ProfileRows(size, blocks);
        if (rows > memoryBytes / kProfileRowBytes) {
            throw ProfileTooLarge(path + ": the profile of " + std::to_string(size) +
                                  " bytes in blocks of " + std::to_string(blocks.block) +
                                  " every " + std::to_string(blocks.step) + " has " +
                                  std::to_string(rows) + " rows of " +
                                  std::to_string(kProfileRowBytes) + " bytes, more than the " +
                                  std::to_string(memoryBytes) + " bytes of memory there are");
        }
        out.offset.reserve(rows);
        out.length.reserve(rows);
        out.entropy.reserve(rows);
        return ProfileFile(path, blocks, [&](std::span<const ProfileRow> rows) {
            for (const ProfileRow& row : rows) {
                out.offset.push_back(row.offset);
                out.length.push_back(row.length);
                out.entropy.push_back(row.entropyBits);
            }
        });
    });
    return out;
}

std::vector<std::uint64_t> FindOffsets(const std::string& path,
                                       std::span<const std::uint8_t> pattern,
                                       std::uint64_t maxCount) {
    std::vector<std::uint64_t> offsets;
    ReadChecked(path, [&] {
        return FindInPath(path, pattern, maxCount,
                          [&](std::span<const std::uint64_t> batch) {
                              offsets.insert(offsets.end(), batch.begin(), batch.end());
                          })
            .has_value();
    });
    return offsets;
}

FileCounts CountFileOnly(const std::string& path, CountThreads threads) {
    FileCounts counts;
    ReadChecked(path, [&] {
        counts = CountOnly(path, {}, nullptr, {}, threads);
        return counts.size != 0;
    });
    return counts;
}

void FileSum::Add(const std::vector<std::string>& paths, FileClaims* claims) {
    FileClaims own;
    FileClaims& handing = claims != nullptr ? *claims : own;
    // Files counted once already, to count again (see below) before any new one.
    std::deque<std::string> again;
    for (;;) {
        std::string path;
        if (!again.empty()) {
            path = std::move(again.front());
            again.pop_front();
        } else if (const std::optional<std::size_t> i = handing.Take(paths.size())) {
            path = paths[*i];
        } else {
            break;
        }
        try {
            ReadChecked(path, [&] { return sum_.Add(path); });
            counted_.push_back(std::move(path));
        } catch (const CountFailure& failure) {
            skipped_.push_back(failure);
            if (sum_.Spoiled()) {
                // A large file that failed partway left part of its counts in the sums: they are
                // made again from the files counted before it. Each file fails once at most, so
                // that this happens as often as such failures do, and only then.
                sum_.Clear();
                again.insert(again.begin(), std::make_move_iterator(counted_.begin()),
                             std::make_move_iterator(counted_.end()));
                counted_.clear();
            }
        }
    }
}

SummedFiles FileSum::Take() {
    SummedFiles out;
    out.counted = counted_.size();
    out.sums = ListCounts(sum_.Take());
    out.skipped = std::move(skipped_);
    counted_.clear();
    skipped_.clear();
    return out;
}

SummedFiles SumFiles(const std::vector<std::string>& paths, CountThreads threads) {
    FileSum sum(threads);
    sum.Add(paths);
    return sum.Take();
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

Sparse MergeSparse(std::span<const std::uint32_t> indexA, CountSpan countA,
                   std::span<const std::uint32_t> indexB, CountSpan countB) {
    // Without a branch per entry, whose way would be as hard to foretell as the lists' order:
    // each step writes the smaller index, with the counts of whichever lists hold it, and moves
    // past it in those. A sum that wrapped is smaller than a term of it.
    Sparse out;
    out.index.reserve(indexA.size() + indexB.size());  // not zeroed first, only written
    out.count.reserve(indexA.size() + indexB.size());
    std::size_t a = 0;
    std::size_t b = 0;
    bool wrapped = false;
    while (a < indexA.size() && b < indexB.size()) {
        const std::uint32_t ia = indexA[a];
        const std::uint32_t ib = indexB[b];
        const bool fromA = ia <= ib;
        const bool fromB = ib <= ia;
        const std::uint64_t ka = fromA ? countA[a] : 0;
        const std::uint64_t sum = ka + (fromB ? countB[b] : 0);
        out.index.push_back(fromA ? ia : ib);
        out.count.push_back(sum);
        wrapped |= sum < ka;
        a += static_cast<std::size_t>(fromA);
        b += static_cast<std::size_t>(fromB);
    }
    if (wrapped) Overflow();
    out.index.insert(out.index.end(), indexA.begin() + static_cast<std::ptrdiff_t>(a),
                     indexA.end());
    for (; a < countA.size(); ++a) out.count.push_back(countA[a]);
    out.index.insert(out.index.end(), indexB.begin() + static_cast<std::ptrdiff_t>(b),
                     indexB.end());
    for (; b < countB.size(); ++b) out.count.push_back(countB[b]);
    return out;
}

Listing ListCounts(const FileCounts& counts) {
    return {counts.size, Listed(counts.bytes), Listed(counts.pairs), Listed(counts.triples)};
}

Listing ListCounts(FileCounts&& counts) {
    if (counts.triples.ListedIndex().empty() && counts.triples.Distinct() != 0)
        return ListCounts(counts);
    Listing out{counts.size, Listed(counts.bytes), Listed(counts.pairs), {}};
    auto [index, count] = std::move(counts.triples).TakeListed();
    out.triples = {std::move(index), std::move(count)};
    return out;
}

void CheckPositions(const FileCounts& counts) {
    for (const Table table : kAllTables) CheckedPositions(counts.Of(table));
}

namespace {

// Adds the table `add` into the dense `sums`, entry by entry, and returns the positions added.
std::uint64_t AddInto(std::vector<std::uint64_t>& sums, const TableView& add) {
    std::uint64_t positions = 0;
    add.ForEach([&](std::uint32_t i, std::uint64_t n) {
        sums[i] = CheckedAdd(sums[i], n);
        positions = CheckedAdd(positions, n);
    });
    return positions;
}

std::uint64_t SumOf(CountSpan counts) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) sum = CheckedAdd(sum, counts[i]);
    return sum;
}

// The non-zero entries of a dense table.
Sparse ListedDense(const std::vector<std::uint64_t>& dense) {
    Sparse out;
    for (std::size_t i = 0; i < dense.size(); ++i) {
        if (dense[i] == 0) continue;
        out.index.push_back(static_cast<std::uint32_t>(i));
        out.count.push_back(dense[i]);
    }
    return out;
}

}  // namespace

Listing SumCounts(std::span<const CountsView> terms) {
    Listing out;
    std::vector<std::uint64_t> bytes(kByteEntries);
    std::vector<std::uint64_t> pairs(kPairEntries);
    // Each table's positions in the sum must fit, not only each count.
    std::uint64_t positions[3] = {};
    for (const CountsView& term : terms) {
        out.size = CheckedAdd(out.size, term.size);
        positions[0] = CheckedAdd(positions[0], AddInto(bytes, term.bytes));
        positions[1] = CheckedAdd(positions[1], AddInto(pairs, term.pairs));
        positions[2] = CheckedAdd(positions[2], SumOf(term.triples.count));
    }
    out.bytes = ListedDense(bytes);
    out.pairs = ListedDense(pairs);
    // The first round merges the terms where they lie, each later one the merges of the last.
    std::vector<Sparse> merged;
    for (std::size_t i = 0; i + 1 < terms.size(); i += 2) {
        merged.push_back(MergeSparse(terms[i].triples.index, terms[i].triples.count,
                                     terms[i + 1].triples.index, terms[i + 1].triples.count));
    }
    if (terms.size() % 2 == 1) {
        Sparse& last = merged.emplace_back();
        terms.back().triples.ForEach([&](std::uint32_t i, std::uint64_t n) {
            last.index.push_back(i);
            last.count.push_back(n);
        });
    }
    while (merged.size() > 1) {
        std::vector<Sparse> next;
        for (std::size_t i = 0; i + 1 < merged.size(); i += 2) {
            next.push_back(MergeSparse(merged[i].index, merged[i].count, merged[i + 1].index,
                                       merged[i + 1].count));
        }
        if (merged.size() % 2 == 1) next.push_back(std::move(merged.back()));
        merged = std::move(next);
    }
    if (!merged.empty()) out.triples = std::move(merged.front());
    return out;
}

namespace {

// The byte and pair tables are made dense, as the analysis hands them over, and left to choose the
// form that takes less memory; the triples stay listed.
TableCounts MakeTable(Table table, const TableView& view) {
    if (table != Table::kTriple) {
        std::vector<std::uint64_t> dense(TableEntries(table));
        view.ForEach([&](std::uint32_t i, std::uint64_t n) { dense[i] = n; });
        return {table, std::move(dense)};
    }
    std::vector<std::uint64_t> count(view.count.size());
    for (std::size_t i = 0; i < count.size(); ++i) count[i] = view.count[i];
    return {table, std::vector<std::uint32_t>(view.index.begin(), view.index.end()),
            std::move(count)};
}

}  // namespace

FileCounts MakeCounts(const CountsView& view) {
    return {view.size, MakeTable(Table::kByte, view.bytes), MakeTable(Table::kPair, view.pairs),
            MakeTable(Table::kTriple, view.triples)};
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
