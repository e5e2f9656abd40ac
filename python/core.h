#pragma once
// What the Python module does, in plain C++ apart from the bindings: counting a file with its
// failure told apart the way Python tells errors apart, adding counts up exactly, and loading
// tables or counts into PercentTables for the report and the drawing.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "stats/counting_sum.h"
#include "stats/counts.h"
#include "stats/entropy_profile.h"
#include "stats/find.h"
#include "stats/huge_array.h"
#include "stats/large_counting.h"
#include "stats/tables.h"

namespace bytedist::python {

// Why a file was not counted.
enum class Failure {
    kMissing,      // nothing at the path (FileNotFoundError and its kin, by errno)
    kNotOrdinary,  // a folder, FIFO, device or socket
    kTooShort,     // 0, 1 or 2 bytes: no triple, so no share of one
    kOpen,         // could not be opened: no permission, ...
    kRead,         // could not be read through
};

class CountFailure : public Exception {
public:
    // message: what the command says after the file's name ("cannot open file: Permission
    // denied"); error: the system's errno where there was one, else 0.
    CountFailure(Failure kind, int error, std::string path, const std::string& message)
        : Exception(message), kind_(kind), error_(error), path_(std::move(path)) {}
    Failure Kind() const { return kind_; }
    int Error() const { return error_; }
    const std::string& Path() const { return path_; }

private:
    Failure kind_;
    int error_;
    std::string path_;
};

// The exact counts of the file at path (bytes of its name), analysed into tables, which are
// cleared first and then hold the file's accumulated shares. Throws CountFailure; tables may be
// reused from call to call (clearing then costs what the last file touched).
FileCounts CountFile(const std::string& path, PercentTables& tables);
// The same counts, and failures, for counting alone: no tables are made or touched, and a large
// file's triples come listed, in the memory they take; `threads` count a large file.
FileCounts CountFileOnly(const std::string& path, CountThreads threads = CountThreads::kTwo);

// Hands out the positions of a list one at a time to the thread that counts it, until another
// thread closes it and so takes the rest of the list: every position goes to exactly one of them.
class FileClaims {
public:
    // The next position below size not handed out yet, or nothing once closed or at the end.
    std::optional<std::size_t> Take(std::size_t size) {
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
        return i < size ? std::optional<std::size_t>(i) : std::nullopt;
    }
    // Hands out nothing more; returns how many positions were handed out (size at most, as Take
    // saw it): those that follow are the caller's.
    std::size_t Close(std::size_t size) {
        return std::min(next_.exchange(kClosed, std::memory_order_relaxed), size);
    }
    // Positions handed out so far (size at most).
    std::size_t Taken(std::size_t size) const {
        return std::min(next_.load(std::memory_order_relaxed), size);
    }

private:
    // Far from wrapping however many Takes follow.
    static constexpr std::size_t kClosed = std::numeric_limits<std::size_t>::max() / 2;
    std::atomic<std::size_t> next_{0};
};

struct SummedFiles;

// The counts of files summed over any number of calls of Add, made by one thread at a time (from
// call to call any thread), and the files that could not be counted, each with its failure.
class FileSum {
public:
    // `threads` count each large file.
    explicit FileSum(CountThreads threads = CountThreads::kTwo) : sum_(threads) {}

    // Counts the files at paths into the sum; with claims, only those whose positions it hands
    // out (in that order), each whole: a Close from another thread ends the call after the file
    // being counted. Throws std::overflow_error as CountingSum::Add does.
    void Add(const std::vector<std::string>& paths, FileClaims* claims = nullptr);
    // The sum of the files added since the last Take, listed once; the sum is empty again.
    SummedFiles Take();

private:
    CountingSum sum_;
    std::vector<std::string> counted_;  // counted again should a large file spoil the sum
    std::vector<CountFailure> skipped_;
};

// The counts of the files at paths summed, as one FileSum adds them, for count_files.
SummedFiles SumFiles(const std::vector<std::string>& paths,
                     CountThreads threads = CountThreads::kTwo);

// The entropy profile of the file at path, as columns. Throws CountFailure as CountFile does, and
// ProfileTooLarge before anything is read where the columns would not fit in memoryBytes.
struct ProfileColumns {
    std::vector<std::uint64_t> offset;
    std::vector<std::uint32_t> length;
    std::vector<double> entropy;
};
ProfileColumns ProfileOf(const std::string& path, ProfileBlocks blocks, std::uint64_t memoryBytes);

// Bytes one row of ProfileColumns takes.
inline constexpr std::uint64_t kProfileRowBytes =
    sizeof(std::uint64_t) + sizeof(std::uint32_t) + sizeof(double);

// The rows of the profile of a file of `size` bytes: blocks start at 0, step, 2 step, ... below
// the end, up to the first one that reaches it.
std::uint64_t ProfileRows(std::uint64_t size, ProfileBlocks blocks);

// The memory this process may take: the physical memory, or the limit of its address space
// (RLIMIT_AS, `ulimit -v`) where that is lower.
std::uint64_t MemoryThereIs();

// A profile whose columns would take more memory than there is.
class ProfileTooLarge : public Exception {
public:
    using Exception::Exception;
};

// Every offset where pattern (1 to kMaxPatternBytes bytes) starts in the file at path, up to
// maxCount of them. Files of any length; fails otherwise as CountFile does.
std::vector<std::uint64_t> FindOffsets(const std::string& path,
                                       std::span<const std::uint8_t> pattern,
                                       std::uint64_t maxCount);

// Non-zero entries of a table, index ascending.
struct Sparse {
    std::vector<std::uint32_t> index;
    std::vector<std::uint64_t> count;
};

// Every non-zero entry of counts, listed.
Sparse Listed(const TableCounts& counts);

// Unsigned counts of 1, 2, 4 or 8 bytes each, where they lie, read as 64-bit ones: counts keep
// the narrowest width that holds their largest one.
class CountSpan {
public:
    CountSpan() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): 64-bit counts are what every caller has
    CountSpan(std::span<const std::uint64_t> counts)
        : data_(counts.data()), size_(counts.size()), width_(sizeof(std::uint64_t)) {}
    // NOLINTNEXTLINE(google-explicit-constructor): as the span
    CountSpan(const std::vector<std::uint64_t>& counts)
        : CountSpan(std::span<const std::uint64_t>(counts)) {}
    // width: 1, 2, 4 or 8 bytes.
    CountSpan(const void* data, std::size_t size, std::size_t width)
        : data_(data), size_(size), width_(width) {}

    std::size_t size() const { return size_; }
    std::uint64_t operator[](std::size_t i) const {
        switch (width_) {
            case 1:
                return static_cast<const std::uint8_t*>(data_)[i];
            case 2:
                return static_cast<const std::uint16_t*>(data_)[i];
            case 4:
                return static_cast<const std::uint32_t*>(data_)[i];
            default:
                return static_cast<const std::uint64_t*>(data_)[i];
        }
    }

private:
    const void* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t width_ = sizeof(std::uint64_t);
};

// One table's counts where they lie: its non-zero entries listed (index ascending, no repeats,
// as many counts), or, where dense, every entry's count and no index.
struct TableView {
    bool dense = false;
    std::span<const std::uint32_t> index;
    CountSpan count;

    // Calls visit(index, count) for every entry listed, or every entry of a dense table.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (std::size_t i = 0; i < count.size(); ++i)
            visit(dense ? static_cast<std::uint32_t>(i) : index[i], count[i]);
    }
};

// Counts with each table listed: the form they take in Python, which holds few distinct entries
// in little memory.
struct Listing {
    std::uint64_t size = 0;
    Sparse bytes;
    Sparse pairs;
    Sparse triples;
};

Listing ListCounts(const FileCounts& counts);
// The same, taking the listed triples over rather than copying them.
Listing ListCounts(FileCounts&& counts);

// Counts where they lie (the arrays of a Python Counts); the triples listed.
struct CountsView {
    std::uint64_t size = 0;
    TableView bytes;
    TableView pairs;
    TableView triples;
};

struct SummedFiles {
    Listing sums;
    std::size_t counted = 0;
    std::vector<CountFailure> skipped;
};

// Throws std::overflow_error where a table's counts add up to more than 2^64 - 1: the figures
// and shares of such counts cannot be told.
void CheckPositions(const FileCounts& counts);

// Sums of counts stay exact or are refused: each of these throws std::overflow_error where a
// count, a table's positions or a size would exceed 2^64 - 1.

// The entry-wise sum of two listed tables (each index ascending, no repeats): linear in their
// lengths, whatever the table's size.
Sparse MergeSparse(std::span<const std::uint32_t> indexA, CountSpan countA,
                   std::span<const std::uint32_t> indexB, CountSpan countB);

// The exact sum of the terms, read where they lie: the listed triples are merged two lists at a
// time, in rounds, so that the cost is their listed lengths times the rounds (log2 of the terms),
// whatever the table's size, and nothing is copied first.
Listing SumCounts(std::span<const CountsView> terms);

// Counts from where they lie, copied.
FileCounts MakeCounts(const CountsView& view);

// Loads the tables with the given values, as if an analysis had left them there: cleared, then
// every non-zero value written and recorded as touched. triples: the whole table (16,777,216).
void LoadTables(PercentTables& tables, std::span<const float> bytes, std::span<const float> pairs,
                std::span<const float> triples);

// Loads the tables with each entry's exact share, the float nearest to 100 * count / positions,
// as the command draws with exact shares.
void LoadExactShares(PercentTables& tables, const FileCounts& counts);

}  // namespace bytedist::python
