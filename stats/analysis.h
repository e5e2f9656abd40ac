#pragma once
// Analysis of one file into the three percentage tables.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "stats/counts.h"
#include "stats/tables.h"

namespace bytedist {

// Called now and then while a file is read: bytes read so far, and the file's length.
using ReadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Adds one file's shares to the tables. For a file of N bytes, every byte position adds
// s1 = 100/N to BytePercent[b], every adjacent pair adds s2 = 100/(N-1) to PairPercent[p*256+c]
// and every adjacent triple adds s3 = 100/(N-2) to TriplePercent[a*65536+p*256+c]; each share is
// rounded once to float, and each addition is a float addition rounded to nearest even, in file
// order. The result equals CalcPercentsLiteral bit for bit.
//  - path names nothing, or no ordinary file (folder, FIFO, device, socket): returns, no change;
//  - N < 3: EFileTooShort (an EZeroDivide) before any byte is read, no change;
//  - the file cannot be opened or read, or shrinks while it is read: Exception naming the path and
//    the system's reason, no change.
// The file is always closed before this returns or throws.
// With `counts`, it also receives the file's exact counts (left as it was when the path names no
// file); they cost nothing more to make, and are kept only as long as the caller keeps them.
// With `opened`, it receives what the file was when it was read (left as it was when the path
// names no file).
struct OpenedFile {
    struct stat status {};         // fstat of the descriptor that was read
    struct timespec readBegan {};  // CLOCK_REALTIME just before the first byte was read
};
void CalcPercents(PercentTables& tables, const std::string& path, const ReadProgress& progress = {},
                  FileCounts* counts = nullptr, OpenedFile* opened = nullptr);

// A file opened, read and counted ahead of its turn: the part of CalcPercents that touches no
// tables, so that a run can count the next file in another thread while it draws this one. Only
// a file small enough to be read whole is counted ahead; a larger one is only opened, and
// CalcPercents reads it at its turn.
class CountedAhead {
public:
    // What CalcPercents would throw for the file is kept, to be thrown by CalcPercents; only a
    // lack of memory to keep it escapes. Safe in any thread.
    static CountedAhead Count(const std::string& path);
    // Not counted ahead: CalcPercents reads the file at its turn.
    static CountedAhead Later(const std::string& path);

    CountedAhead(CountedAhead&& other) noexcept;
    CountedAhead& operator=(CountedAhead&& other) noexcept;
    ~CountedAhead();

    const std::string& Path() const;
    // About how much memory the counts take.
    std::size_t MemoryBytes() const;
    // The counts of a file counted whole, tallied; null for any other. CountsOf and CalcPercents
    // hand them on.
    const FileCounts* Counts() const;
    // Whether the file is yet to be looked at (Later).
    bool Pending() const;
    // Whether nothing is left to read: the file was counted whole, or failed, or the path names
    // no file. CountsOf then gives its analysis without the tables.
    bool Whole() const;

private:
    struct State;
    explicit CountedAhead(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;

    friend void CalcPercents(PercentTables& tables, CountedAhead&& ahead,
                             const ReadProgress& progress, FileCounts* counts, OpenedFile* opened);
    friend FileCounts CountsOf(CountedAhead&& ahead, const ReadProgress& progress,
                               OpenedFile* opened);
};

// CalcPercents of ahead.Path() for the file as it was when it was counted ahead (a large one is
// read now, through the descriptor opened then): the same tables, counts, opened file, progress
// and error. Once for each object.
void CalcPercents(PercentTables& tables, CountedAhead&& ahead, const ReadProgress& progress = {},
                  FileCounts* counts = nullptr, OpenedFile* opened = nullptr);

// For a file with nothing left to read (ahead.Whole()): the counts, progress, opened file and
// error of CalcPercents of it, without a table to add them to. The counts of a path that names no
// file are empty (size 0). Once for each object.
FileCounts CountsOf(CountedAhead&& ahead, const ReadProgress& progress = {},
                    OpenedFile* opened = nullptr);

// The reference: the same analysis done literally, one float addition per table per position.
// Marks the whole tables as touched.
void CalcPercentsLiteral(PercentTables& tables, const std::string& path);

}  // namespace bytedist
