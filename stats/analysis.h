#pragma once
// Analysis of one file into the three percentage tables.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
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
//  - N < 3: EZeroDivide before any byte is read, no change;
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

// The reference: the same analysis done literally, one float addition per table per position.
// Marks the whole tables as touched.
void CalcPercentsLiteral(PercentTables& tables, const std::string& path);

}  // namespace bytedist
