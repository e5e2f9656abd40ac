#include "stats/analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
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

    // Fills the whole buffer with the next bytes; an Exception when the file cannot be read or
    // ends before its length.
    void ReadExactly(std::span<std::uint8_t> buffer);

private:
    AnalysedFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    [[noreturn]] void Fail(const char* reason) const {
        throw FileError("Cannot read file \"" + path_ + "\": " + reason, path_, "cannot read file",
                        reason);
    }

    std::string path_;
    UniqueFd fd_;
    std::uint64_t length_ = 0;
    struct stat status_ {};
};

[[noreturn]] void CannotOpen(const std::string& path, int error) {
    const std::string reason = std::strerror(error);
    throw FileError("Cannot open file \"" + path + "\": " + reason, path, "cannot open file",
                    reason);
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
    if (::fstat(file.fd_.Get(), &opened) != 0) file.Fail(std::strerror(errno));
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
            Fail(std::strerror(errno));
        }
        if (got == 0) Fail("the file became shorter while it was read");
        done += static_cast<std::size_t>(got);
    }
}

struct Shares {
    float s1, s2, s3;
};

// All three shares before any byte is read; a file of 0, 1 or 2 bytes divides by zero here.
Shares SharesFor(std::uint64_t length) {
    const float s1 = PercentShare(length);
    const float s2 = PercentShare(length - 1);
    const float s3 = PercentShare(length - 2);
    return {s1, s2, s3};
}

// Large files are read 16 MiB at a time: a block's 16M triples fill the 256 buckets of
// CountTriples with about 64K entries each, as many as a bucket has counters, so the counting
// works in dense, cache-resident stretches; the buffer and bucket space stay a few tens of MiB.
constexpr std::size_t kReadBlock = std::size_t{16} << 20;

// ---------------------------------------------------------------------------------------------
// Counting. The fast analysis counts first and touches the tables only once the whole file has
// been read, so a failed read leaves them exactly as they were.

// Occurrences of each distinct key, keys ascending.
struct KeyCounts {
    std::vector<std::uint32_t> keys;
    std::vector<std::uint64_t> counts;
};

// Sorts keys below 2^bits (LSD radix, 8 bits a pass) and counts the runs.
KeyCounts CountSorted(std::vector<std::uint32_t> keys, int bits) {
    std::vector<std::uint32_t> scratch(keys.size());
    for (int shift = 0; shift < bits; shift += 8) {
        std::array<std::size_t, 257> start{};
        for (std::uint32_t k : keys) ++start[((k >> shift) & 0xFF) + 1];
        for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
        for (std::uint32_t k : keys) scratch[start[(k >> shift) & 0xFF]++] = k;
        keys.swap(scratch);
    }
    KeyCounts out;
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        out.keys.push_back(keys[i]);
        out.counts.push_back(j - i);
        i = j;
    }
    return out;
}

// Counts of a small file: bytes, and the sorted runs of its pairs and triples.
struct SmallCounts {
    std::array<std::uint64_t, kByteEntries> bytes{};
    KeyCounts pairs;
    KeyCounts triples;
};

// Small files: every pair and triple key listed, sorted and counted. Memory is bounded by the
// threshold, and the cost follows the file, not the 64 MiB table.
constexpr std::uint64_t kSmallFile = std::uint64_t{1} << 20;

SmallCounts CountSmall(AnalysedFile& file, const ReadProgress& progress) {
    const auto n = static_cast<std::size_t>(file.Length());
    std::vector<std::uint8_t> data(n);
    file.ReadExactly(data);
    if (progress) progress(n, n);
    SmallCounts counts;
    std::vector<std::uint32_t> pairs(n - 1);
    std::vector<std::uint32_t> triples(n - 2);
    for (std::size_t i = 0; i < n; ++i) ++counts.bytes[data[i]];
    for (std::size_t i = 1; i < n; ++i) pairs[i - 1] = std::uint32_t{data[i - 1]} << 8 | data[i];
    for (std::size_t i = 2; i < n; ++i) triples[i - 2] = pairs[i - 2] << 8 | data[i];
    counts.pairs = CountSorted(std::move(pairs), 16);
    counts.triples = CountSorted(std::move(triples), 24);
    return counts;
}

// Counts the triples ending at data[from .. to) into counts; data[from - 2] and data[from - 1]
// must exist. Counting straight into 64 MiB of counters misses the cache on nearly every byte, so
// the triples are first sorted into 256 buckets by their first byte (two bytes each), and each
// bucket is then counted into its own 256 KiB of counters, which stay in the cache.
// scratch holds at least to - from entries; nothing here allocates, so nothing here throws.
void CountTriples(const std::uint8_t* data, std::size_t from, std::size_t to, std::uint32_t* counts,
                  std::span<std::uint16_t> scratch) noexcept {
    if (from >= to) return;
    std::array<std::size_t, 257> start{};
    for (std::size_t i = from; i < to; ++i) ++start[data[i - 2] + 1u];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    std::array<std::size_t, 256> next{};
    std::copy(start.begin(), start.end() - 1, next.begin());
    std::uint16_t* rest = scratch.data();
    for (std::size_t i = from; i < to; ++i)
        rest[next[data[i - 2]]++] = static_cast<std::uint16_t>(data[i - 1] << 8 | data[i]);
    for (std::size_t b = 0; b < 256; ++b) {
        std::size_t j = start[b];
        const std::size_t end = start[b + 1];
        if (j == end) continue;
        std::uint32_t* bucket = counts + (b << 16);
        for (; j < end; ++j) ++bucket[rest[j]];
    }
}

// Two threads pay only from 16 MiB of file on: the second thread brings its own 64 MiB of
// counters, which are cleared when first touched and read once more in the pass over the triples,
// and for a shorter file that outweighs the half of the counting it takes over.
constexpr std::uint64_t kTwoThreadsFrom = std::uint64_t{16} << 20;

// A block is split between the threads only when each half holds at least this many triples:
// counting fewer does not repay starting the helper thread. Only a file's last block can be that
// short.
constexpr std::size_t kMinTriplesPerThread = 65536;

// Large files: triples counted in full arrays, two threads over halves of each block with
// private counters (each counter stays below 2^32 because a block pass adds at most 2^32 - 1 and
// counts are folded into 64-bit totals before that can happen). Pairs and bytes follow from the
// triples: every pair but the first ends a triple, every byte but the first two does.
class LargeCounts {
public:
    explicit LargeCounts(bool twoThreads)
        : primary_(kTripleEntries), secondary_(twoThreads ? kTripleEntries : 0) {}

    void Count(AnalysedFile& file, const ReadProgress& progress, std::uint8_t& b0,
               std::uint8_t& b1);
    // The count of triple i: the threads' counters and the folded totals added.
    std::uint64_t At(std::size_t i) const {
        std::uint64_t k = primary_[i];
        if (secondary_.size() != 0) k += secondary_[i];
        if (wide_.size() != 0) k += wide_[i];
        return k;
    }
    // Keeps k = At(i) as the one count of triple i, for TakeTriples: in the 64-bit totals where
    // there are some, else in the first thread's 32-bit counters (a file of fewer than 2^32
    // triples). Done in the pass that reads At anyway, so handing the counts out costs no pass.
    void Keep(std::size_t i, std::uint64_t k) {
        if (wide_.size() != 0) {
            wide_[i] = k;
        } else {
            primary_[i] = static_cast<std::uint32_t>(k);
        }
    }
    // The counts that Keep kept, the counters handed over. Keep must have been called for every
    // triple whose count is not zero.
    TableCounts TakeTriples() &&;

private:
    void FoldIntoWide();

    HugeArray<std::uint32_t> primary_;
    HugeArray<std::uint32_t> secondary_;
    HugeArray<std::uint64_t> wide_;  // only for files of more than 4 GiB
};

void LargeCounts::FoldIntoWide() {
    if (wide_.size() == 0) wide_ = HugeArray<std::uint64_t>(kTripleEntries);
    for (std::size_t i = 0; i < kTripleEntries; ++i) {
        wide_[i] += primary_[i];
        primary_[i] = 0;
        if (secondary_.size() != 0) {
            wide_[i] += secondary_[i];
            secondary_[i] = 0;
        }
    }
}

TableCounts LargeCounts::TakeTriples() && {
    secondary_ = {};
    if (wide_.size() != 0) return {Table::kTriple, std::move(wide_), /*compact=*/false};
    return {Table::kTriple, std::move(primary_), /*compact=*/false};
}

void LargeCounts::Count(AnalysedFile& file, const ReadProgress& progress, std::uint8_t& b0,
                        std::uint8_t& b1) {
    const std::uint64_t length = file.Length();
    // Two bytes carried over from the previous block, then the block.
    std::vector<std::uint8_t> buffer(2 + kReadBlock);
    // Each thread's bucket space, taken before any thread starts: the counting itself then
    // allocates nothing and cannot fail halfway with a thread running.
    const bool twoThreads = secondary_.size() != 0;
    std::vector<std::uint16_t> primaryScratch(twoThreads ? kReadBlock / 2 + 1 : kReadBlock);
    std::vector<std::uint16_t> secondaryScratch(twoThreads ? kReadBlock / 2 : 0);
    std::uint64_t done = 0;
    std::uint64_t sinceFold = 0;
    constexpr std::uint64_t kFoldEvery = std::uint64_t{0xFFFFFFFF} - kReadBlock;
    while (done < length) {
        const std::size_t block =
            static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, length - done));
        file.ReadExactly(std::span(buffer.data() + 2, block));
        if (done == 0) {
            b0 = buffer[2];
            b1 = buffer[3];
        }
        // Triples end at buffer positions [first, 2 + block).
        const std::size_t first = done == 0 ? 4 : 2;
        const std::size_t end = 2 + block;
        if (sinceFold + block > kFoldEvery) {
            FoldIntoWide();
            sinceFold = 0;
        }
        if (twoThreads && end - first >= 2 * kMinTriplesPerThread) {
            const std::size_t mid = first + (end - first) / 2;
            auto countFirstHalf = [&] {
                CountTriples(buffer.data(), first, mid, secondary_.data(), secondaryScratch);
            };
            std::jthread helper;
            try {
                helper = std::jthread(countFirstHalf);
            } catch (const std::system_error&) {
                countFirstHalf();  // no thread to be had: count both halves here
            }
            CountTriples(buffer.data(), mid, end, primary_.data(), primaryScratch);
        } else {
            CountTriples(buffer.data(), first, end, primary_.data(), primaryScratch);
        }
        sinceFold += block;
        done += block;
        buffer[0] = buffer[block];
        buffer[1] = buffer[block + 1];
        if (progress) progress(done, length);
    }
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

private:
    float share_;
    ZeroStartSums fromZero_;
};

std::uint64_t MostOf(std::span<const std::uint64_t> counts) {
    return counts.empty() ? 0 : std::ranges::max(counts);
}

void ApplyRuns(std::span<float> table, const KeyCounts& runs, Accumulator& add) {
    // A small file's entries lie scattered over the table: fetch some ahead so that their
    // cache misses overlap.
    constexpr std::size_t kAhead = 16;
    const std::size_t n = runs.keys.size();
    for (std::size_t r = 0; r < n; ++r) {
        if (r + kAhead < n) __builtin_prefetch(&table[runs.keys[r + kAhead]], 1);
        table[runs.keys[r]] = add(table[runs.keys[r]], runs.counts[r]);
    }
}

void ApplyBytes(ByteTable table, const std::array<std::uint64_t, kByteEntries>& counts,
                Accumulator& add) {
    for (std::size_t b = 0; b < kByteEntries; ++b)
        if (counts[b] != 0) table[b] = add(table[b], counts[b]);
}

// A small file: read whole, its pairs and triples sorted and counted, then added entry by entry.
void AddSmallFile(PercentTables& tables, AnalysedFile& file, const Shares& share,
                  const ReadProgress& progress, FileCounts* exact) {
    SmallCounts counts = CountSmall(file, progress);
    if (exact != nullptr) {
        *exact = {file.Length(),
                  TableCounts(Table::kByte, std::vector(counts.bytes.begin(), counts.bytes.end())),
                  TableCounts(Table::kPair, counts.pairs.keys, counts.pairs.counts),
                  TableCounts(Table::kTriple, counts.triples.keys, counts.triples.counts)};
    }
    // Everything was read. Allocate and record first: should that fail, no entry has changed.
    Accumulator addByte(share.s1, MostOf(counts.bytes));
    Accumulator addPair(share.s2, MostOf(counts.pairs.counts));
    Accumulator addTriple(share.s3, MostOf(counts.triples.counts));
    tables.PairTouched().Add(counts.pairs.keys);
    tables.TripleTouched().Add(counts.triples.keys);
    ApplyBytes(tables.BytePercent(), counts.bytes, addByte);
    ApplyRuns(tables.PairPercent(), counts.pairs, addPair);
    ApplyRuns(tables.TriplePercent(), counts.triples, addTriple);
}

// Adds the triple counts of a file of `length` bytes that starts with b0, b1, and the pairs and
// bytes that follow from them; hands out the counts of all three where asked.
void ApplyLargeCounts(PercentTables& tables, LargeCounts& large, std::uint8_t b0, std::uint8_t b1,
                      std::uint64_t length, const Shares& share, FileCounts* counts) {
    // Allocate all that the passes below need, and record the whole tables as touched, before
    // any entry changes.
    std::vector<std::uint64_t> pairCounts(kPairEntries);
    std::array<std::uint64_t, kByteEntries> byteCounts{};
    KeyCounts pairs;
    pairs.keys.reserve(kPairEntries);
    pairs.counts.reserve(kPairEntries);
    const std::uint64_t most = std::min<std::uint64_t>(length, ZeroStartSums::kCached);
    Accumulator addByte(share.s1, most);
    Accumulator addPair(share.s2, most);
    Accumulator addTriple(share.s3, most);
    tables.TripleTouched().MarkAll();
    tables.PairTouched().MarkAll();

    // One pass over the triple counters applies the triples and, from their last two bytes,
    // counts every pair but the first and every byte but the first two.
    TripleTable triplePercent = tables.TriplePercent();
    for (std::size_t i = 0; i < kTripleEntries; ++i) {
        const std::uint64_t k = large.At(i);
        if (k == 0) continue;
        if (counts != nullptr) large.Keep(i, k);
        triplePercent[i] = addTriple(triplePercent[i], k);
        pairCounts[i & 0xFFFF] += k;
        byteCounts[i & 0xFF] += k;
    }
    ++pairCounts[std::uint32_t{b0} << 8 | b1];
    ++byteCounts[b0];
    ++byteCounts[b1];

    for (std::size_t p = 0; p < kPairEntries; ++p) {
        if (pairCounts[p] == 0) continue;
        pairs.keys.push_back(static_cast<std::uint32_t>(p));
        pairs.counts.push_back(pairCounts[p]);
    }
    ApplyRuns(tables.PairPercent(), pairs, addPair);
    ApplyBytes(tables.BytePercent(), byteCounts, addByte);
    if (counts != nullptr) {
        *counts = {length,
                   TableCounts(Table::kByte, std::vector(byteCounts.begin(), byteCounts.end())),
                   TableCounts(Table::kPair, std::move(pairs.keys), std::move(pairs.counts)),
                   std::move(large).TakeTriples()};
    }
}

// A large file: read block by block into the triple counters, then added from them.
void AddLargeFile(PercentTables& tables, AnalysedFile& file, const Shares& share,
                  const ReadProgress& progress, FileCounts* counts) {
    LargeCounts large(/*twoThreads=*/file.Length() >= kTwoThreadsFrom);
    std::uint8_t b0 = 0;
    std::uint8_t b1 = 0;
    large.Count(file, progress, b0, b1);
    ApplyLargeCounts(tables, large, b0, b1, file.Length(), share, counts);
}

}  // namespace

void CalcPercents(PercentTables& tables, const std::string& path, const ReadProgress& progress,
                  FileCounts* counts, OpenedFile* opened) {
    std::optional<AnalysedFile> file = AnalysedFile::Open(path);
    if (!file) return;
    if (opened != nullptr) {
        opened->status = file->Status();
        ::clock_gettime(CLOCK_REALTIME, &opened->readBegan);
    }
    const Shares share = SharesFor(file->Length());
    if (file->Length() <= kSmallFile) {
        AddSmallFile(tables, *file, share, progress, counts);
    } else {
        AddLargeFile(tables, *file, share, progress, counts);
    }
}

void CalcPercentsLiteral(PercentTables& tables, const std::string& path) {
    std::optional<AnalysedFile> file = AnalysedFile::Open(path);
    if (!file) return;
    const std::uint64_t length = file->Length();
    const Shares share = SharesFor(length);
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
