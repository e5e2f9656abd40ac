#pragma once
// What a user reads about files: per file its size, mean byte value, chi-square and, per table,
// positions, distinct entries, entropy and the entries that occur most; for pairs of files how far
// their distributions lie apart. Written as readable text or as JSON; the command line, the
// windows and the Python module all report through here, so they give the same figures.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stats/counts.h"
#include "stats/entropy_profile.h"
#include "stats/figures.h"
#include "stats/tables.h"

namespace bytedist {

// Entries per table that a summary lists when no number is asked for.
inline constexpr std::size_t kSummaryTop = 10;

// Which tables a report covers, in the order byte, pair, triple.
using TableSet = std::vector<Table>;

struct TopEntry {
    std::uint32_t index = 0;
    std::uint64_t count = 0;
    double percent = 0;     // exact share, 100 * count / positions, correctly rounded
    float accumulated = 0;  // the value the default diagram draws
};

struct TableReport {
    Table table = Table::kByte;
    std::uint64_t positions = 0;
    std::size_t distinct = 0;
    double entropyBits = 0;
    std::vector<TopEntry> top;
};

struct FileReport {
    std::string path;  // bytes, as given
    std::uint64_t size = 0;
    double mean = 0;
    double chiSquare = 0;
    std::vector<TableReport> tables;
};

// The figures of one file. accumulated: the tables after the analysis of that file (the
// accumulated shares), or null where there are none, which reports them as 0.
FileReport MakeFileReport(const std::string& path, const FileCounts& counts,
                          const PercentTables* accumulated, const TableSet& tables,
                          std::size_t top);

struct TableComparison {
    Table table = Table::kByte;
    Divergence divergence;
    // With two files: the entries whose shares differ most (the top of them), most first; none
    // when every share is the same in both.
    std::optional<std::vector<Difference>> differences;
};

struct Comparison {
    std::size_t a = 0;  // files, counted from 0 in the order given
    std::size_t b = 0;
    std::vector<TableComparison> tables;
};

// Every pair of files (a < b); the entries that differ most (top of them per table) only when
// there are exactly two files, without the entries whose shares are the same.
std::vector<Comparison> CompareAll(const std::vector<std::shared_ptr<const FileCounts>>& counts,
                                   const TableSet& tables, std::size_t top);

// The first line of the tables as CSV.
inline constexpr char kTableRowsHeader[] = "file,table,index,bytes,count,percent,accumulated\n";

// The CSV rows of one file, each handed to `write` with its line break: per table of `tables`,
// every non-zero entry by index, or with `top` the top entries by count. The file's name is one
// field, quoted where it holds a comma, a quote or a line break, its bytes as they are.
// accumulated: the tables after the analysis of that file.
void WriteTableRows(const std::function<void(const std::string& row)>& write,
                    const std::string& file, const FileCounts& counts,
                    const PercentTables& accumulated, const TableSet& tables,
                    std::optional<std::size_t> top);

// The first line of the entropy profile as CSV.
inline constexpr char kProfileRowsHeader[] = "file,offset,length,entropy_bits\n";

// The CSV lines of rows of one file's profile, each with its line break; the file's name as in
// WriteTableRows, the entropy as the shortest text that reads back to the same double.
std::string ProfileRowsText(const std::string& file, std::span<const ProfileRow> rows);

// The first line of the offsets where a pattern occurs, as CSV.
inline constexpr char kFindRowsHeader[] = "file,offset\n";

// The CSV lines of offsets in one file, each with its line break; the file's name as in
// WriteTableRows.
std::string FindRowsText(const std::string& file, std::span<const std::uint64_t> offsets);

// The readable report.
std::string SummaryText(const std::vector<FileReport>& files,
                        const std::vector<Comparison>& compare);

// {"files": [...], "compare": [...]} ("compare" only when given); see the README for the fields.
// File names become JSON strings as the file-name text: valid UTF-8 as it is, and each byte that
// is not as the lone surrogate U+DC80 + (byte - 0x80), written \udcXX, which Python's json and
// os.fsencode turn back into the same bytes.
std::string JsonReport(const std::vector<FileReport>& files,
                       const std::vector<Comparison>* compare);

// A JSON string literal of a file name (see JsonReport).
std::string JsonFileName(const std::string& bytes);

// Printable ASCII characters of an entry as they are, anything else as '.'.
std::string EntryText(Table table, std::uint32_t index);

// One of the tables as the analysis left it: the accumulated shares.
std::span<const float> AccumulatedValues(const PercentTables& tables, Table table);

// The shortest text that reads back to the same number.
std::string ShortestText(double value);
std::string ShortestText(float value);

}  // namespace bytedist
