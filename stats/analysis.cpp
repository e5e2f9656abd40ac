#include "stats/analysis.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/path_check.h"
#include "base/unique_fd.h"
#include "stats/accumulate.h"
#include "stats/counts.h"
#include "stats/huge_array.h"
#include "stats/share.h"
#include "stats/triple_counting.h"
#include "stats/wrapping_counters.h"

namespace bytedist {

namespace {

// ---------------------------------------------------------------------------------------------
// The file being analysed: an ordinary file, open for reading, with the length it had when opened.

class AnalysedFile {
public:
    // nullopt when the path names nothing or no ordinary file (folder, FIFO, device, socket).
    static std::optional<AnalysedFile> Open(const std::string& path);

    std::uint64_t Length() const { return length_; }
    const struct stat& Status() const { return status_; }
    const std::string& Path() const { return path_; }
    // Whether the file lies on a file system whose files report size 0 whatever they hold.
    bool SizeNotReported() const;

    // Fills the whole buffer with the next bytes; an Exception when the file cannot be read or
    // ends before its length.
    void ReadExactly(std::span<std::uint8_t> buffer);
    // The same for the bytes from `offset` on, without moving the file position; for several
    // threads at once.
    void ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

private:
    AnalysedFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    [[noreturn]] void Fail(const char* reason, int error = 0) const {
        throw FileError("Cannot read file \"" + path_ + "\": " + reason, path_, "cannot read file",
                        reason, error);
    }
    [[noreturn]] void Fail(int error) const { Fail(std::strerror(error), error); }

    std::string path_;
    UniqueFd fd_;
    std::uint64_t length_ = 0;
    struct stat status_ {};
};

[[noreturn]] void CannotOpen(const std::string& path, int error) {
    const std::string reason = std::strerror(error);
    throw FileError("Cannot open file \"" + path + "\": " + reason, path, "cannot open file",
                    reason, error);
}

std::optional<AnalysedFile> AnalysedFile::Open(const std::string& path) {
    const PathCheck check = CheckPath(path);
    if (check.kind == PathKind::kFailed) CannotOpen(path, check.error);
    if (check.kind != PathKind::kOrdinaryFile) return std::nullopt;
    // O_NONBLOCK: should the path have become a FIFO since, the open must still not wait.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // gone since the check
        CannotOpen(path, errno);
    }
    AnalysedFile file(path, std::move(fd));
    struct stat opened {};
    if (::fstat(file.fd_.Get(), &opened) != 0) file.Fail(errno);
    if (!S_ISREG(opened.st_mode)) return std::nullopt;
    file.length_ = static_cast<std::uint64_t>(opened.st_size);
    file.status_ = opened;
    ::posix_fadvise(file.fd_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

void AnalysedFile::ReadExactly(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::read(fd_.Get(), buffer.data() + done, buffer.size() - done);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            Fail(errno);
        }
        if (got == 0) Fail("the file became shorter while it was read");
        done += static_cast<std::size_t>(got);
    }
}

void AnalysedFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::pread(fd_.Get(), buffer.data() + done, buffer.size() - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            Fail(errno);
        }
        if (got == 0) Fail("the file became shorter while it was read");
        done += static_cast<std::size_t>(got);
    }
}

struct Shares {
    float s1, s2, s3;
};

bool AnalysedFile::SizeNotReported() const {
    // The kernel's own file systems: their files are made as they are read.
    constexpr std::array<unsigned long, 7> kMadeWhenRead = {
        PROC_SUPER_MAGIC, SYSFS_MAGIC,        DEBUGFS_MAGIC,      TRACEFS_MAGIC,
        SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC};
    struct statfs fs {};
    return ::fstatfs(fd_.Get(), &fs) == 0 &&
           std::find(kMadeWhenRead.begin(), kMadeWhenRead.end(),
                     static_cast<unsigned long>(fs.f_type)) != kMadeWhenRead.end();
}

// All three shares before any byte is read; a file of 0, 1 or 2 bytes divides by zero here.
Shares SharesFor(std::uint64_t length) {
    const float s1 = PercentShare(length);
    const float s2 = PercentShare(length - 1);
    const float s3 = PercentShare(length - 2);
    return {s1, s2, s3};
}

// The same for a file opened: one too short to give them says why, by its name and size.
Shares SharesFor(const AnalysedFile& file) {
    const std::uint64_t length = file.Length();
    if (length < 3) throw EFileTooShort(file.Path(), length, length == 0 && file.SizeNotReported());
    return SharesFor(length);
}

// The literal loop reads 16 MiB at a time.
constexpr std::size_t kReadBlock = std::size_t{16} << 20;

// ---------------------------------------------------------------------------------------------
// Counting. The fast analysis counts first and touches the tables only once the whole file has
// been read, so a failed read leaves them exactly as they were.

// Occurrences of each distinct key, keys ascending.
struct KeyCounts {
    std::vector<std::uint32_t> keys;
    std::vector<std::uint64_t> counts;
};

// The distinct values of the keys masked by `mask`, ascending, with how often each occurs; the
// keys are sorted by their masked value. `extra`, where not null, is one more occurrence of its
// value.
KeyCounts RunsOf(std::span<const std::uint32_t> sorted, std::uint32_t mask,
                 const std::uint32_t* extra) {
    const std::size_t n = sorted.size();
    std::size_t distinct = n != 0 ? 1 : 0;
    for (std::size_t i = 1; i < n; ++i)
        distinct += static_cast<std::size_t>(((sorted[i] ^ sorted[i - 1]) & mask) != 0);
    KeyCounts out;
    out.keys.reserve(distinct + (extra != nullptr ? 1 : 0));
    out.counts.reserve(distinct + (extra != nullptr ? 1 : 0));
    out.keys.resize(distinct);
    out.counts.resize(distinct);
    // Without a branch per key: r counts the runs begun so far.
    std::size_t r = 0;
    for (std::size_t i = 0; i < n; ++i) {
        r += static_cast<std::size_t>(i == 0 || ((sorted[i] ^ sorted[i - 1]) & mask) != 0);
        out.keys[r - 1] = sorted[i] & mask;
        ++out.counts[r - 1];
    }
    if (extra != nullptr) {
        const auto at = std::ranges::lower_bound(out.keys, *extra);
        const auto k = at - out.keys.begin();
        if (at != out.keys.end() && *at == *extra) {
            ++out.counts[static_cast<std::size_t>(k)];
        } else {
            out.keys.insert(at, *extra);
            out.counts.insert(out.counts.begin() + k, 1);
        }
    }
    return out;
}

std::uint64_t MostOf(std::span<const std::uint64_t> counts) {
    return counts.empty() ? 0 : std::ranges::max(counts);
}

// Counts of a small file: its exact counts, pairs and triples listed, and tallied (so that
// whoever counts ahead does that too).
struct SmallCounts {
    FileCounts exact;
    // The largest count of each table, found while counting.
    std::uint64_t mostByte = 0;
    std::uint64_t mostPair = 0;
    std::uint64_t mostTriple = 0;
};

// Small files: every triple key listed, sorted and counted. Memory is bounded by the threshold,
// and the cost follows the file, not the 64 MiB table.
constexpr std::uint64_t kSmallFile = std::uint64_t{1} << 20;

// The triple keys are sorted by LSD radix, a byte a pass, last byte first. After two passes they
// are in order of their last two bytes, which are the file's pairs but the first: the pairs are
// counted from there rather than sorted on their own. The read is reported by whoever takes the
// counts, at the file's turn.
SmallCounts CountSmall(AnalysedFile& file) {
    const auto n = static_cast<std::size_t>(file.Length());
    std::vector<std::uint8_t> data(n);
    file.ReadExactly(data);
    std::vector<std::uint64_t> bytes(kByteEntries);
    for (std::uint8_t b : data) ++bytes[b];

    const std::size_t m = n - 2;
    std::vector<std::uint32_t> keys(m);
    std::vector<std::uint32_t> scratch(m);
    // histogram[d]: how often each value occurs as byte d of a key, counted from the last.
    std::array<std::array<std::uint32_t, 256>, 3> histogram{};
    for (std::size_t i = 0; i < m; ++i) {
        keys[i] = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
        ++histogram[0][data[i + 2]];
        ++histogram[1][data[i + 1]];
        ++histogram[2][data[i]];
    }
    for (std::size_t d = 0; d < 3; ++d) {
        std::array<std::uint32_t, 256> next{};
        for (std::size_t v = 1; v < 256; ++v) next[v] = next[v - 1] + histogram[d][v - 1];
        const auto shift = static_cast<unsigned>(8 * d);
        for (std::uint32_t k : keys) scratch[next[(k >> shift) & 0xFF]++] = k;
        keys.swap(scratch);
    }
    // scratch holds the keys in order of their last two bytes, keys in full order.
    const std::uint32_t firstPair = std::uint32_t{data[0]} << 8 | data[1];
    KeyCounts pairs = RunsOf(scratch, 0xFFFF, &firstPair);
    KeyCounts triples = RunsOf(keys, 0xFFFFFF, nullptr);
    SmallCounts counts;
    counts.mostByte = MostOf(bytes);
    counts.mostPair = MostOf(pairs.counts);
    counts.mostTriple = MostOf(triples.counts);
    counts.exact = {
        n, TableCounts(Table::kByte, std::move(bytes)),
        TableCounts(Table::kPair, std::move(pairs.keys), std::move(pairs.counts)),
        TableCounts(Table::kTriple, std::move(triples.keys), std::move(triples.counts))};
    for (const Table table : kAllTables) counts.exact.Of(table).Positions();  // tallied now
    return counts;
}

// ---------------------------------------------------------------------------------------------
// Large files: the triples are counted block by block into 8-bit counters by two threads, each
// reading and counting whole blocks of its own, so that one reads while the other counts. Pairs
// and bytes follow from the triples: every pair but the first ends a triple, every byte but the
// first two does.

// A block is 1 MiB: its bucket space (a little over 1M 16-bit entries) stays in a core's
// second-level cache while its triples are sorted by first byte.
constexpr std::size_t kCountBlock = std::size_t{1} << 20;

// What one counting thread works in: its counters, one block with the two bytes before it, and
// the block's bucket space.
struct Lane {
    WrappingCounters counters;
    HugeArray<std::uint8_t> block{2 + kCountBlock};
    HugeArray<std::uint16_t> buckets{BucketSpace(kCountBlock)};
    bool used = false;  // whether the counters may hold counts
};

// The working space of one large file's counting: 38 MiB that the kernel clears when it is first
// touched, and carry counters where a file needs them.
struct CountingSpace {
    std::array<Lane, 2> lanes;

    // Zeroes counters that hold counts which were never applied.
    void Clear() noexcept {
        for (Lane& lane : lanes) {
            if (lane.used) lane.counters.Clear();
            lane.used = false;
        }
    }
};

// Counting spaces live as long as the process and serve one file at a time, so that a folder of
// large files has them cleared once rather than once per file. Analyses that run at once, in
// several threads, each take a space of their own: a free one, or a new one when none is free.
class SpacePool {
public:
    std::unique_ptr<CountingSpace> Take() {
        {
            const std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<CountingSpace> space = std::move(free_.back());
                free_.pop_back();
                return space;
            }
        }
        return std::make_unique<CountingSpace>();
    }
    // Keeps a space whose counters are all zero; should there be no memory to list it, it goes.
    void Give(std::unique_ptr<CountingSpace> space) noexcept {
        const std::lock_guard lock(mutex_);
        try {
            free_.push_back(std::move(space));
        } catch (const std::bad_alloc&) {
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<CountingSpace>> free_;
};

SpacePool& Pool() {
    static SpacePool pool;
    return pool;
}

// A counting space borrowed from the pool for one file, and given back with its counters zero
// however the analysis ends.
class BorrowedSpace {
public:
    BorrowedSpace() : space_(Pool().Take()) {}
    ~BorrowedSpace() {
        space_->Clear();
        Pool().Give(std::move(space_));
    }
    BorrowedSpace(const BorrowedSpace&) = delete;
    BorrowedSpace& operator=(const BorrowedSpace&) = delete;

    CountingSpace& operator*() const { return *space_; }

private:
    std::unique_ptr<CountingSpace> space_;
};

// Counts the triples of a large file into the lanes of `space` and returns its first two bytes.
// The calling thread counts in the first lane and reports progress; a second thread, where one
// can be had, counts in the second. Each takes the next block not yet taken, reads it with the
// two bytes before it, and counts it. An error in either stops both and leaves this function
// once both have stopped.
std::array<std::uint8_t, 2> CountLargeFile(const AnalysedFile& file, CountingSpace& space,
                                           const ReadProgress& progress) {
    const std::uint64_t length = file.Length();
    const std::uint64_t blocks = (length + kCountBlock - 1) / kCountBlock;
    std::atomic<std::uint64_t> nextBlock{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> stop{false};
    std::array<std::uint8_t, 2> firstBytes{};
    std::uint64_t reported = 0;
    const auto count = [&](Lane& lane, bool reporting) {
        lane.used = true;
        while (!stop.load(std::memory_order_relaxed)) {
            const std::uint64_t b = nextBlock.fetch_add(1, std::memory_order_relaxed);
            if (b >= blocks) break;
            const std::uint64_t start = b * kCountBlock;
            const auto size =
                static_cast<std::size_t>(std::min<std::uint64_t>(kCountBlock, length - start));
            std::uint8_t* data = lane.block.data();
            if (b == 0) {
                file.ReadAt(0, std::span(data + 2, size));
                firstBytes = {data[2], data[3]};
            } else {
                file.ReadAt(start - 2, std::span(data, size + 2));
            }
            // Triples end at data[from .. 2 + size).
            const std::size_t from = b == 0 ? 4 : 2;
            if (ManyDistinct(data, from, 2 + size)) {
                CountBucketed(data, from, 2 + size, lane.counters, lane.buckets.span());
            } else {
                CountDirect(data, from, 2 + size, lane.counters);
            }
            lane.counters.SumIfLong();
            const std::uint64_t total = done.fetch_add(size, std::memory_order_relaxed) + size;
            if (reporting && progress) {
                reported = total;
                progress(total, length);
            }
        }
    };
    std::exception_ptr helperError;
    {
        std::jthread helper;
        if (blocks > 1) {
            try {
                helper = std::jthread([&] {
                    try {
                        count(space.lanes[1], false);
                    } catch (...) {
                        helperError = std::current_exception();
                        stop = true;
                    }
                });
            } catch (const std::system_error&) {
                // No thread to be had: this thread counts every block.
            }
        }
        try {
            count(space.lanes[0], true);
        } catch (...) {
            stop = true;
            throw;  // once the helper has stopped
        }
    }
    if (helperError) std::rethrow_exception(helperError);
    if (progress && reported != length) progress(length, length);
    return firstBytes;
}

// ---------------------------------------------------------------------------------------------
// Accumulation: entry := entry + share, count times, as the literal loop would leave it.

class Accumulator {
public:
    // reserve: the largest count expected, so that accumulating allocates nothing more.
    Accumulator(float share, std::uint64_t reserve) : share_(share), fromZero_(share) {
        fromZero_.Reserve(reserve);
    }
    float operator()(float start, std::uint64_t count) {
        return start == 0.0f ? fromZero_(count) : AddRepeated(start, share_, count);
    }
    // The same for a start of +0.0.
    float FromZero(std::uint64_t count) { return fromZero_(count); }
    // FromZero(k) for every k from 0 to count, as one array (count below the reserve).
    const float* FromZeroThrough(std::uint64_t count) { return fromZero_.Through(count); }

private:
    float share_;
    ZeroStartSums fromZero_;
};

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

    TripleCountReader(const CountingSpace& space, const Wraps& wraps, std::uint32_t from)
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
    void Apply(const CountingSpace& space, const Wraps& wraps, std::uint32_t from, std::uint32_t to,
               TripleTable percent, bool zero, const HugeArray<std::uint32_t>& kept32,
               const HugeArray<std::uint64_t>& kept64) {
        if (zero) {
            Apply<true>(space, wraps, from, to, percent, kept32, kept64);
        } else {
            Apply<false>(space, wraps, from, to, percent, kept32, kept64);
        }
    }

    Accumulator addTriple;
    std::vector<std::uint64_t> pairs;

private:
    template <bool kZero>
    void Apply(const CountingSpace& space, const Wraps& wraps, std::uint32_t from, std::uint32_t to,
               TripleTable percent, const HugeArray<std::uint32_t>& kept32,
               const HugeArray<std::uint64_t>& kept64) {
        TripleCountReader reader(space, wraps, from);
        std::array<std::uint64_t, TripleCountReader::kGroup> group{};
        const bool keep = kept32.size() != 0 || kept64.size() != 0;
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
                    if (kept32.size() != 0) kept32[i] = static_cast<std::uint32_t>(k);
                    if (kept64.size() != 0) kept64[i] = k;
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
                    if (kept32.size() != 0) {
                        for (std::uint32_t j = 0; j < kWide; ++j) kept32[g + j] = wide[j];
                    } else if (kept64.size() != 0) {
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
            halves[1].Apply(space, wraps, kHalf, kTripleEntries, percent, zero, kept32, kept64);
        };
        std::jthread helper;
        try {
            helper = std::jthread(upper);
        } catch (const std::system_error&) {
            upper();
        }
        halves[0].Apply(space, wraps, 0, kHalf, percent, zero, kept32, kept64);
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

// A large file: read block by block into the triple counters, then added from them.
void AddLargeFile(PercentTables& tables, AnalysedFile& file, const Shares& share,
                  const ReadProgress& progress, FileCounts* counts) {
    const BorrowedSpace space;
    const std::array<std::uint8_t, 2> firstBytes = CountLargeFile(file, *space, progress);
    ApplyLargeCounts(tables, *space, firstBytes, file.Length(), share, counts);
}

void NoteOpened(const AnalysedFile& file, OpenedFile& opened) {
    opened.status = file.Status();
    ::clock_gettime(CLOCK_REALTIME, &opened.readBegan);
}

}  // namespace

void CalcPercents(PercentTables& tables, const std::string& path, const ReadProgress& progress,
                  FileCounts* counts, OpenedFile* opened) {
    CalcPercents(tables, CountedAhead::Count(path), progress, counts, opened);
}

struct CountedAhead::State {
    enum class Kind {
        kLater,    // not looked at yet: CalcPercents counts it at its turn
        kNoFile,   // no ordinary file: no change
        kLarge,    // opened, too large to be read whole: CalcPercents reads it block by block
        kCounted,  // read whole and counted
        kFailed,   // error holds what CalcPercents throws
    };
    std::string path;
    Kind kind = Kind::kLater;
    std::exception_ptr error;
    std::optional<AnalysedFile> file;  // kLarge
    bool wasOpened = false;            // whether opened holds the file as CalcPercents notes it
    OpenedFile opened;
    std::uint64_t length = 0;
    SmallCounts counts;

    // What CalcPercents does first for a file with nothing left to read: hand on what was
    // opened, throw what the count threw, report the read. False for a path that names no file.
    bool TakeWhole(const ReadProgress& progress, OpenedFile* opened) const {
        if (kind == Kind::kNoFile) return false;
        if (opened != nullptr && wasOpened) *opened = this->opened;
        if (kind == Kind::kFailed) std::rethrow_exception(error);
        if (progress) progress(length, length);
        return true;
    }
};

CountedAhead::CountedAhead(std::unique_ptr<State> state) : state_(std::move(state)) {}
CountedAhead::CountedAhead(CountedAhead&&) noexcept = default;
CountedAhead& CountedAhead::operator=(CountedAhead&&) noexcept = default;
CountedAhead::~CountedAhead() = default;

const std::string& CountedAhead::Path() const { return state_->path; }

bool CountedAhead::Pending() const { return state_->kind == State::Kind::kLater; }

bool CountedAhead::Whole() const {
    return state_->kind != State::Kind::kLater && state_->kind != State::Kind::kLarge;
}

std::size_t CountedAhead::MemoryBytes() const {
    return sizeof(State) + state_->counts.exact.MemoryBytes();
}

const FileCounts* CountedAhead::Counts() const {
    return state_->kind == State::Kind::kCounted ? &state_->counts.exact : nullptr;
}

CountedAhead CountedAhead::Later(const std::string& path) {
    auto state = std::make_unique<State>();
    state->path = path;
    return CountedAhead(std::move(state));
}

CountedAhead CountedAhead::Count(const std::string& path) {
    auto state = std::make_unique<State>();
    state->path = path;
    try {
        // Every step up to the first change of the tables, in this order: open, note what was
        // opened, take the shares (a file under 3 bytes fails here), read.
        std::optional<AnalysedFile> file = AnalysedFile::Open(path);
        if (!file) {
            state->kind = State::Kind::kNoFile;
        } else if (file->Length() > kSmallFile) {
            state->file = std::move(file);  // noted when it is read
            state->kind = State::Kind::kLarge;
        } else {
            NoteOpened(*file, state->opened);
            state->wasOpened = true;
            SharesFor(*file);
            state->length = file->Length();
            state->counts = CountSmall(*file);
            state->kind = State::Kind::kCounted;
        }
    } catch (...) {
        state->error = std::current_exception();
        state->kind = State::Kind::kFailed;
    }
    return CountedAhead(std::move(state));
}

void CalcPercents(PercentTables& tables, CountedAhead&& ahead, const ReadProgress& progress,
                  FileCounts* counts, OpenedFile* opened) {
    const std::unique_ptr<CountedAhead::State> state = std::move(ahead.state_);
    using Kind = CountedAhead::State::Kind;
    switch (state->kind) {
        case Kind::kLater:
            CalcPercents(tables, CountedAhead::Count(state->path), progress, counts, opened);
            return;
        case Kind::kLarge: {
            AnalysedFile& file = *state->file;
            if (opened != nullptr) NoteOpened(file, *opened);
            AddLargeFile(tables, file, SharesFor(file), progress, counts);
            return;
        }
        case Kind::kNoFile:
        case Kind::kCounted:
        case Kind::kFailed:
            break;
    }
    if (!state->TakeWhole(progress, opened)) return;
    ApplySmallCounts(tables, state->counts, SharesFor(state->length));
    if (counts != nullptr) *counts = std::move(state->counts.exact);
}

FileCounts CountsOf(CountedAhead&& ahead, const ReadProgress& progress, OpenedFile* opened) {
    if (!ahead.Whole()) throw std::logic_error("CountsOf: the file is still to be read");
    const std::unique_ptr<CountedAhead::State> state = std::move(ahead.state_);
    if (!state->TakeWhole(progress, opened)) return {};
    return std::move(state->counts.exact);
}

void CalcPercentsLiteral(PercentTables& tables, const std::string& path) {
    std::optional<AnalysedFile> file = AnalysedFile::Open(path);
    if (!file) return;
    const std::uint64_t length = file->Length();
    const Shares share = SharesFor(*file);
    tables.PairTouched().MarkAll();
    tables.TripleTouched().MarkAll();
    ByteTable bytePercent = tables.BytePercent();
    PairTable pairPercent = tables.PairPercent();
    TripleTable triplePercent = tables.TriplePercent();

    std::vector<std::uint8_t> buffer(kReadBlock);
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;
    std::uint32_t w2 = 0;
    std::uint64_t position = 0;
    while (position < length) {
        const std::size_t block =
            static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, length - position));
        file->ReadExactly(std::span(buffer.data(), block));
        for (std::size_t j = 0; j < block; ++j, ++position) {
            w2 = w1;
            w1 = w0;
            w0 = buffer[j];
            if (position >= 2) triplePercent[w2 << 16 | w1 << 8 | w0] += share.s3;
            if (position >= 1) pairPercent[w1 << 8 | w0] += share.s2;
            bytePercent[w0] += share.s1;
        }
    }
}

}  // namespace bytedist
