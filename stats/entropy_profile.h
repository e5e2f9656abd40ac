#pragma once
// Entropy along a file: the Shannon entropy of the byte values of each block, against the block's
// offset. Blocks start at 0, step, 2 step, ...; a step larger than the block samples the file. The
// blocks stop after the first one that reaches the end of the file (shorter when the file ends
// inside it), or when the next start lies at or beyond the end.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "stats/analysed_file.h"
#include "stats/figures.h"

namespace bytedist {

struct ProfileBlocks {
    std::uint32_t block = 1024;  // bytes in a block, 1 or more
    std::uint32_t step = 1024;   // from one block's start to the next one's, 1 or more
};

// Counts of byte values kept in four sets whose sums are the counts.
using CounterSets = std::array<std::array<std::uint32_t, 256>, 4>;

struct ProfileRow {
    std::uint64_t offset = 0;  // of the block's first byte
    std::uint32_t length = 0;  // of the block, shorter than ProfileBlocks::block only at the end
    double entropyBits = 0;    // 0 to 8
};

// Rows in offset order, a batch at a time; a batch is gone once the call returns.
using ProfileSink = std::function<void(std::span<const ProfileRow> rows)>;

// The profile of a file fed in order, a piece at a time, without its length known: rows go to the
// sink as their blocks are complete, in batches of up to kBatch. Each entropy comes from the
// block's exact byte counts: through EntropyOfPositions for full blocks, EntropyBits for a short
// last one.
// Memory: where blocks overlap (step < block), the last min(block, bytes fed) bytes are kept to
// take them out again; otherwise none.
class EntropyProfiler {
public:
    static constexpr std::size_t kBatch = 4096;

    EntropyProfiler(ProfileBlocks blocks, ProfileSink sink);
    // The next bytes of the file.
    void Add(std::span<const std::uint8_t> bytes);
    // The file ends here: the block it ends inside, if any, and the rows still held go out.
    void Finish();

private:
    void Emit(std::uint64_t length);
    void Advance();
    void Keep(std::span<const std::uint8_t> bytes);
    void Forget(std::uint64_t from, std::uint64_t to);
    void Flush();

    ProfileBlocks blocks_;
    ProfileSink sink_;
    std::uint64_t position_ = 0;        // bytes fed so far
    std::uint64_t start_ = 0;           // of the oldest block not yet complete
    std::uint64_t reachedTo_ = 0;       // the end of the last block that went out
    bool ended_ = false;                // the file ended: no more rows
    CounterSets counts_{};              // of the bytes from start_ up to position_
    std::vector<std::uint8_t> window_;  // overlapping blocks: byte p at p % block
    EntropyOfPositions fullBlock_;
    std::vector<ProfileRow> batch_;
};

// The profile of blocks that do not overlap (step >= block), fed pieces with their offsets in any
// order and from several threads at once, without the file's length known: each thread counts the
// blocks that lie within its piece, the parts of a block split between pieces are added up as
// they come, and rows go to the sink in offset order, from whichever thread completes the next
// ones, never from two at once. A block not complete when Finish is called is the file's last,
// shorter one. Entropies as EntropyProfiler's.
// Memory: the rows of pieces counted ahead of an earlier one, and the counts of blocks split
// between pieces, about 1 KiB each.
class UnorderedProfiler {
public:
    // Blocks of fewer bytes have so many rows per piece that the file-order profiler serves them.
    static constexpr std::uint32_t kLeastBlock = 64;
    // Whether the blocks can be profiled this way.
    static bool Takes(ProfileBlocks blocks) {
        return blocks.step >= blocks.block && blocks.block >= kLeastBlock;
    }

    UnorderedProfiler(ProfileBlocks blocks, ProfileSink sink);
    // The bytes of the file from `offset` on; every byte once, whatever the order.
    void Add(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Every byte of the file was added: the last block, if incomplete, and the rows still held go
    // out.
    void Finish();

private:
    struct Split {
        std::array<std::uint32_t, 256> counts{};
        std::uint64_t counted = 0;  // bytes of the block added so far
    };
    void AddPart(std::uint64_t row, std::span<const std::uint8_t> bytes);
    ProfileRow Row(std::uint64_t row, const std::array<std::uint32_t, 256>& counts,
                   std::uint64_t length) const;
    // Holds the rows from index `first` on until every row before them has gone out.
    void Deposit(std::uint64_t first, std::vector<ProfileRow> rows);

    ProfileBlocks blocks_;
    ProfileSink sink_;
    EntropyOfPositions fullBlock_;
    std::mutex mutex_;
    std::map<std::uint64_t, Split> split_;                    // by row index
    std::map<std::uint64_t, std::vector<ProfileRow>> ready_;  // by the index of the first row
    std::uint64_t next_ = 0;                                  // the index of the next row out
};

// The profile of bytes seen through a tap as a file is read: unordered where the blocks allow it,
// in file order otherwise.
class TappedProfile {
public:
    TappedProfile(ProfileBlocks blocks, ProfileSink sink);
    // Feeds this profile; valid while it lives.
    ByteTap Tap();
    void Finish();

private:
    std::optional<EntropyProfiler> ordered_;
    std::optional<UnorderedProfiler> unordered_;
};

// The reference: the profile by the plain formula -sum p log2 p over each block, in double.
std::vector<ProfileRow> EntropyProfileLiteral(std::span<const std::uint8_t> file,
                                              ProfileBlocks blocks);

// How often each byte value occurs in the bytes.
std::array<std::uint32_t, 256> ByteCountsOf(std::span<const std::uint8_t> bytes);

// The profile of the bytes from `from` to `to` of an open file, its blocks starting at `from`,
// read in pieces of up to 1 MiB by ReadAt: by two threads where UnorderedProfiler takes the
// blocks, the sink then called from either (never from both at once). `stop` is looked at before
// each piece and before each batch of rows goes out: AnalysisStopped. Errors of reading as
// AnalysedFile::ReadAt. Progress is reported on the calling thread.
void ProfileOfRange(const AnalysedFile& file, std::uint64_t from, std::uint64_t to,
                    ProfileBlocks blocks, const ProfileSink& sink, const std::stop_token& stop = {},
                    const ReadProgress& progress = {});

// The profile of the file at `path`, read once, on its own. Returns false, with no rows, when the
// path names nothing or no ordinary file; a file under 3 bytes is EFileTooShort, as for every
// other output of a file; opening and reading fail as CalcPercents does.
bool ProfileFile(const std::string& path, ProfileBlocks blocks, const ProfileSink& sink,
                 const std::stop_token& stop = {}, const ReadProgress& progress = {});

}  // namespace bytedist
