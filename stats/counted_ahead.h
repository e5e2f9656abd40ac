#pragma once
// A file opened, read and counted ahead of its turn: the part of the analysis that touches no
// tables, so that a run can count the next file in another thread while it draws this one.

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>

#include "stats/analysed_file.h"
#include "stats/counts.h"
#include "stats/large_counting.h"
#include "stats/tables.h"

namespace bytedist {

// Only a file small enough to be read whole is counted ahead; a larger one is only opened, and
// CalcPercents reads it at its turn.
class CountedAhead {
public:
    // What CalcPercents would throw for the file is kept, to be thrown by CalcPercents; only a
    // lack of memory to keep it escapes. Safe in any thread. With keepBytes, a file counted whole
    // keeps its bytes for the tap of CalcPercents or CountsOf.
    static CountedAhead Count(const std::string& path, bool keepBytes = false);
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
                             const ReadProgress& progress, FileCounts* counts, OpenedFile* opened,
                             const std::stop_token& stop, const ByteTap& tap);
    friend FileCounts CountsOf(CountedAhead&& ahead, const ReadProgress& progress,
                               OpenedFile* opened, const ByteTap& tap);
    friend FileCounts CountOnly(const std::string& path, const ReadProgress& progress,
                                OpenedFile* opened, const std::stop_token& stop,
                                CountThreads threads);
};

// CalcPercents of ahead.Path() for the file as it was when it was counted ahead (a large one is
// read now, through the descriptor opened then): the same tables, counts, opened file, progress
// and error. Once for each object.
// `stop` is looked at before the file is read and before each block of a large file:
// AnalysisStopped, the tables as they were, when it asked to stop.
// `tap` sees every byte of the file read, before the file is added to the tables: of a file
// counted ahead, from the bytes it kept (Count with keepBytes; std::logic_error if it kept none).
void CalcPercents(PercentTables& tables, CountedAhead&& ahead, const ReadProgress& progress = {},
                  FileCounts* counts = nullptr, OpenedFile* opened = nullptr,
                  const std::stop_token& stop = {}, const ByteTap& tap = {});

// For a file with nothing left to read (ahead.Whole()): the counts, progress, opened file and
// error of CalcPercents of it, without a table to add them to. The counts of a path that names no
// file are empty (size 0). Once for each object.
FileCounts CountsOf(CountedAhead&& ahead, const ReadProgress& progress = {},
                    OpenedFile* opened = nullptr, const ByteTap& tap = {});

// The counts CalcPercents hands out for the file at path, with the same progress, opened file,
// errors and stops, for counting alone: no table is made or touched, and a large file's triples
// come listed in the memory they take, with no dense table beside them. A path that names no
// ordinary file gives empty counts (size 0). `threads`: how many count a large file.
FileCounts CountOnly(const std::string& path, const ReadProgress& progress = {},
                     OpenedFile* opened = nullptr, const std::stop_token& stop = {},
                     CountThreads threads = CountThreads::kTwo);

}  // namespace bytedist
