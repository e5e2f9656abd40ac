#pragma once
// Analysis of one file into the three percentage tables. The work is done in units of their own:
// the file read (analysed_file), small files counted whole (small_counts), large files counted
// block by block in two threads (large_counting), the counts applied to the tables
// (apply_counts), and files counted ahead of their turn (counted_ahead).

#include <string>

#include "stats/analysed_file.h"
#include "stats/counted_ahead.h"
#include "stats/counts.h"
#include "stats/tables.h"

namespace bytedist {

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
// With `stop`, the analysis stops when it asks to (see CalcPercents of a CountedAhead).
void CalcPercents(PercentTables& tables, const std::string& path, const ReadProgress& progress = {},
                  FileCounts* counts = nullptr, OpenedFile* opened = nullptr,
                  const std::stop_token& stop = {});

// The reference: the same analysis done literally, one float addition per table per position.
// Marks the whole tables as touched.
void CalcPercentsLiteral(PercentTables& tables, const std::string& path);

}  // namespace bytedist
