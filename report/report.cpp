/*
 * Turns byte, pair and triple counts into plain report structures, then writes those as readable
 * text or JSON, while CSV rows come straight from counts, profile rows or offsets. MakeFileReport
 * and CompareAll work out the figures; SummaryText and JsonReport only format them, apart from a
 * few percentages worked out while printing. A Comparison names its files by index, so the reports
 * given to a writer must stand in the same order as the counts given to CompareAll. No state is
 * kept between calls.
 */
#include "report/report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/filename.h"
#include "stats/share.h"

namespace bytedist {

namespace {

template <class T>
std::string Shortest(T value) {
    // Far more than the shortest form of a float or double takes, so the error code in result
    // needs no test.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the string is built from the start and end pointers.
    return {text, result.ptr};
}

// printf into a std::string. Strings go in as const char*.
template <class... Args>
std::string Format(const char* format, Args... args) {
    // The first snprintf only measures, so the arguments are formatted twice. On an error it
    // returns a negative length, which max turns into 0, and the result is an empty string.
    const int length = std::snprintf(nullptr, 0, format, args...);
    // The extra byte is for the terminating zero that the second snprintf writes; pop_back then
    // takes it off again.
    std::string out(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.pop_back();
    return out;
}

// A JSON string of text that needs no escaping (names of keys, hex bytes).
std::string Quoted(const std::string& text) { return '"' + text + '"'; }

// "name": , ready for the value.
std::string Key(const std::string& name) { return Quoted(name) + ": "; }

// "bytes", "pairs", "triples".
std::string Plural(Table table) { return std::string(TableName(table)) + "s"; }

void AppendJsonEscaped(std::string& out, char16_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

void FileSummaryText(std::string& out, std::size_t number, const FileReport& file) {
    // Files are counted from 0 in the code and from 1 in the text. The path is appended outside
    // Format, so its bytes go in as they are.
    out += Format("[%zu] ", number + 1) + file.path + "\n";
    out += Format("  size %llu bytes, mean byte value %.6f, chi-square %.2f\n",
                  static_cast<unsigned long long>(file.size), file.mean, file.chiSquare);
    out += "  table      positions   distinct  entropy (bits)\n";
    for (const TableReport& t : file.tables) {
        out += Format("  %-6s  %12llu  %9zu  %14.6f\n", TableName(t.table),
                      static_cast<unsigned long long>(t.positions), t.distinct, t.entropyBits);
    }
    // A second pass over the tables, so that the block of figures stands complete before the lists
    // of entries begin.
    for (const TableReport& t : file.tables) {
        if (t.top.empty()) continue;
        out += Format("  most frequent %s:\n", Plural(t.table).c_str());
        out += "    bytes     text           count       percent   accumulated\n";
        for (const TopEntry& e : t.top) {
            // The strings behind these c_str() calls are temporaries that live until the end of
            // the whole statement, long enough for both passes of snprintf in Format.
            out += Format("    %-8s  %-4s  %14llu  %12.6f  %12.6f\n",
                          EntryBytes(t.table, e.index).c_str(), EntryText(t.table, e.index).c_str(),
                          static_cast<unsigned long long>(e.count), e.percent,
                          static_cast<double>(e.accumulated));
        }
    }
}

// A matrix of one figure between every two files, for one table.
void MatrixText(std::string& out, const char* title, Table table, std::size_t files,
                const std::vector<Comparison>& compare, double Divergence::*figure) {
    // Row by row, files * files cells. The diagonal is never written and stays 0, the distance of
    // a distribution from itself.
    std::vector<double> value(files * files, 0.0);
    for (const Comparison& c : compare) {
        for (const TableComparison& t : c.tables) {
            if (t.table != table) continue;
            // A pair is stored once, so its figure goes into both mirrored cells: with 3 files, a
            // = 0 and b = 2 fill cells 0 * 3 + 2 = 2 and 2 * 3 + 0 = 6.
            value[c.a * files + c.b] = t.divergence.*figure;
            value[c.b * files + c.a] = t.divergence.*figure;
        }
    }
    // The six spaces match the row label below (two spaces and four characters), and the column
    // heads are as wide as the figures, 11 characters with their gap.
    out += Format("%s, %s:\n      ", title, Plural(table).c_str());
    for (std::size_t j = 0; j < files; ++j) out += Format("  %9s", Format("[%zu]", j + 1).c_str());
    out += "\n";
    for (std::size_t i = 0; i < files; ++i) {
        out += Format("  %-4s", Format("[%zu]", i + 1).c_str());
        for (std::size_t j = 0; j < files; ++j) out += Format("  %9.6f", value[i * files + j]);
        out += "\n";
    }
}

}  // namespace

// The span does not own its floats, so it must not be used after tables is gone. Triples leave the
// switch and return at the end, which gives every path a return value.
std::span<const float> AccumulatedValues(const PercentTables& tables, Table table) {
    switch (table) {
        case Table::kByte:
            return tables.BytePercent();
        case Table::kPair:
            return tables.PairPercent();
        case Table::kTriple:
            break;
    }
    return tables.TriplePercent();
}

std::string ShortestText(double value) { return Shortest(value); }
// A separate overload matters: 0.1F is written as 0.1 here, but widened to double first it would
// become 0.10000000149011612.
std::string ShortestText(float value) { return Shortest(value); }

std::string EntryText(Table table, std::uint32_t index) {
    std::string out;
    // The first byte of an entry sits in the highest bits of the index, so the shift counts down.
    // The pair 0x410A gives 0x41, then 0x0A, and reads "A.".
    for (int k = TableWidth(table) - 1; k >= 0; --k) {
        const auto c = static_cast<char>((index >> (8 * k)) & 0xFFU);
        // Bytes from 0x80 up become '.' whether char is signed or not: as negative values they
        // fail the first test, as large ones the second.
        out += c >= 0x20 && c < 0x7F ? c : '.';
    }
    return out;
}

FileReport MakeFileReport(const std::string& path, const FileCounts& counts,
                          const PercentTables* accumulated, const TableSet& tables,
                          std::size_t top) {
    // Filled by position, so the order of the fields in FileReport must stay in step with this
    // line; the same goes for TableReport and TopEntry below.
    FileReport report{path, counts.size, MeanByte(counts.bytes), ChiSquare(counts.bytes), {}};
    for (const Table table : tables) {
        const TableCounts& c = counts.Of(table);
        TableFigures figures = Figures(c, top);
        TableReport t{table, figures.positions, figures.distinct, figures.entropyBits, {}};
        for (const Entry& e : figures.top) {
            // The lookup uses the entry's own index, not its rank among the top entries.
            const float value =
                accumulated != nullptr ? AccumulatedValues(*accumulated, table)[e.index] : 0.0F;
            t.top.push_back({e.index, e.count, ExactPercent(e.count, figures.positions), value});
        }
        report.tables.push_back(std::move(t));
    }
    return report;
}

namespace {

// Whether count a of positions a and count b of positions b are exactly the same share.
bool SameShare(std::uint64_t countA, std::uint64_t positionsA, std::uint64_t countB,
               std::uint64_t positionsB) {
    // __extension__ keeps pedantic builds from warning about the 128-bit type, which is not
    // standard C++.
    __extension__ using u128 = unsigned __int128;
    // Compares the fractions by cross-multiplying, so nothing is rounded: 1 of 3 and 2 of 6 give 1
    // * 6 == 2 * 3. The product of two 64-bit numbers can need 128 bits. A count of 0 out of 0
    // positions makes both sides 0 and so equals any share.
    return u128{countA} * positionsB == u128{countB} * positionsA;
}

// Whether every entry has exactly the same share in both tables.
bool SameShares(const TableCounts& a, const TableCounts& b) {
    // A cheap way out, and also needed for the result: the walk below goes over a's entries and
    // would not notice an entry that only b has.
    if (a.Distinct() != b.Distinct()) return false;
    const std::uint64_t pa = a.Positions();
    const std::uint64_t pb = b.Positions();
    // Every entry of a that has its share in b is one of b's as well, and b has no more.
    bool same = true;
    a.ForEach([&](std::uint32_t i, std::uint64_t count) {
        // The callback cannot end the walk, so once a mismatch is found the test of same first
        // skips the lookup and the multiplication for the rest.
        if (same && !SameShare(count, pa, b.At(i), pb)) same = false;
    });
    return same;
}

// The entries that differ most, without those whose shares are the same: none when every share
// is. Should only entries of the same share rank first although others differ (by less than a
// long double tells), the list stays as it is.
std::vector<Difference> Differing(const TableCounts& a, const TableCounts& b,
                                  const std::vector<Difference>& ranked) {
    // Decided over the whole tables, not from ranked, which holds just the leading entries.
    if (SameShares(a, b)) return {};
    std::vector<Difference> differing;
    for (const Difference& d : ranked) {
        if (!SameShare(d.countA, a.Positions(), d.countB, b.Positions())) differing.push_back(d);
    }
    // SummaryText reads an empty list as equal shares, so the unfiltered ranking is returned
    // rather than a list that filtering has emptied.
    return differing.empty() ? ranked : differing;
}

}  // namespace

std::vector<Comparison> CompareAll(const std::vector<std::shared_ptr<const FileCounts>>& counts,
                                   const TableSet& tables, std::size_t top) {
    std::vector<Comparison> out;
    for (std::size_t a = 0; a < counts.size(); ++a) {
        // Starting at a + 1 gives every pair once and no file against itself: 3 files make (0,1),
        // (0,2), (1,2). Fewer than two files make an empty result.
        for (std::size_t b = a + 1; b < counts.size(); ++b) {
            Comparison c{a, b, {}};
            for (const Table table : tables) {
                const TableCounts& x = counts[a]->Of(table);
                const TableCounts& y = counts[b]->Of(table);
                // The last {} leaves differences without a value, which the writers tell apart
                // from an empty list: no value means not listed, empty means no difference found.
                TableComparison t{table, {}, {}};
                if (counts.size() == 2) {
                    std::vector<Difference> ranked;
                    t.divergence = Compare(x, y, top, &ranked);
                    t.differences = Differing(x, y, ranked);
                } else {
                    t.divergence = Compare(x, y);
                }
                c.tables.push_back(std::move(t));
            }
            out.push_back(std::move(c));
        }
    }
    return out;
}

namespace {

// CSV field: quoted when it holds a comma, a quote or a line break; quotes doubled.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // A quote inside the field is written twice, so a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string FindRowsText(const std::string& file, std::span<const std::uint64_t> offsets) {
    const std::string field = CsvField(file) + ",";
    std::string out;
    // Room for 11 digits and the line break after the file field. It is just an estimate; longer
    // numbers make the string grow.
    out.reserve(offsets.size() * (field.size() + 12));
    for (const std::uint64_t offset : offsets) {
        out += field;
        out += std::to_string(offset);
        out += '\n';
    }
    return out;
}

std::string ProfileRowsText(const std::string& file, std::span<const ProfileRow> rows) {
    const std::string field = CsvField(file) + ",";
    std::string out;
    out.reserve(rows.size() * (field.size() + 40));
    for (const ProfileRow& row : rows) {
        out += field;
        out += std::to_string(row.offset);
        out += ',';
        out += std::to_string(row.length);
        out += ',';
        out += Shortest(row.entropyBits);
        out += '\n';
    }
    return out;
}

void WriteTableRows(const std::function<void(const std::string& row)>& write,
                    const std::string& file, const FileCounts& counts,
                    const PercentTables& accumulated, const TableSet& tables,
                    std::optional<std::size_t> top) {
    const std::string field = CsvField(file);
    for (const Table table : tables) {
        const TableCounts& c = counts.Of(table);
        const std::uint64_t positions = c.Positions();
        const std::span<const float> values = AccumulatedValues(accumulated, table);
        const std::string prefix = field + "," + TableName(table) + ",";
        // One buffer serves all rows of a table. write gets a reference to it that the next row
        // overwrites, so a callback that keeps a row must copy it.
        std::string line;
        const auto row = [&](std::uint32_t i, std::uint64_t count) {
            line = prefix;
            line += std::to_string(i);
            line += ',';
            line += EntryBytes(table, i);
            line += ',';
            line += std::to_string(count);
            line += ',';
            line += ShortestText(ExactPercent(count, positions));
            line += ',';
            // values is indexed by table index, so the rows may come in any order, by index or by
            // count.
            line += ShortestText(values[i]);
            line += '\n';
            write(line);
        };
        // Tests whether a number was given, not whether it is non-zero: a top of 0 does not fall
        // through to listing all entries.
        if (top) {
            for (const Entry& e : TopEntries(c, *top)) row(e.index, e.count);
        } else {
            c.ForEach(row);
        }
    }
}

std::string SummaryText(const std::vector<FileReport>& files,
                        const std::vector<Comparison>& compare) {
    std::string out;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i != 0) out += "\n";
        FileSummaryText(out, i, files[i]);
    }
    if (compare.empty()) return out;
    out += "\n";
    // The tables are read off the first comparison, which relies on all comparisons covering the
    // same ones, as those from CompareAll do.
    const TableSet tables = [&] {
        TableSet set;
        for (const TableComparison& t : compare.front().tables) set.push_back(t.table);
        return set;
    }();
    for (const Table table : tables) {
        MatrixText(out, "Jensen-Shannon divergence in bits", table, files.size(), compare,
                   &Divergence::jsBits);
        MatrixText(out, "Total variation distance", table, files.size(), compare,
                   &Divergence::totalVariation);
    }
    for (const Comparison& c : compare) {
        for (const TableComparison& t : c.tables) {
            // CompareAll sets the list just for exactly two files; with more, the matrices above
            // are the whole comparison.
            if (!t.differences) continue;
            if (t.differences->empty()) {
                out += Format(
                    "%s whose shares differ most, [%zu] against [%zu]: none, the shares "
                    "are equal\n",
                    Plural(t.table).c_str(), c.a + 1, c.b + 1);
                continue;
            }
            out += Format("%s whose shares differ most, [%zu] against [%zu]:\n",
                          Plural(t.table).c_str(), c.a + 1, c.b + 1);
            out += Format("    bytes     text   percent [%zu]  percent [%zu]    difference\n",
                          c.a + 1, c.b + 1);
            // A file of n bytes has n, n - 1 and n - 2 positions.
            const auto width = static_cast<std::uint64_t>(TableWidth(t.table) - 1);
            // A comparison holds counts but no positions, so they are worked out from the file
            // size: 10 bytes have 10 - 2 = 8 triples.
            const std::uint64_t positionsA = files[c.a].size - width;
            const std::uint64_t positionsB = files[c.b].size - width;
            for (const Difference& d : *t.differences) {
                // The difference is a share, multiplied by 100 here to match the two percent
                // columns. The plus flag prints a sign for either direction.
                out +=
                    Format("    %-8s  %-4s  %12.6f  %12.6f  %+12.6f\n",
                           EntryBytes(t.table, d.index).c_str(),
                           EntryText(t.table, d.index).c_str(), ExactPercent(d.countA, positionsA),
                           ExactPercent(d.countB, positionsB), 100 * d.shareDifference);
            }
        }
    }
    return out;
}

std::string JsonFileName(const std::string& bytes) {
    std::string out = "\"";
    const std::u16string text = FileNameText(bytes);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit == u'"' || unit == u'\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit < 0x20 || unit == 0x7F) {
            // JSON forbids raw control characters below 0x20 in a string; 0x7F is allowed but is
            // escaped along with them.
            AppendJsonEscaped(out, unit);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A valid pair is one character, written as UTF-8 below; a lone surrogate only as an
            // escape.
            const bool pair = unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                              text[i + 1] <= 0xDFFF;
            if (!pair) {
                AppendJsonEscaped(out, unit);
                continue;
            }
            // Both halves are converted together, since neither is a character alone. The step
            // past the second half keeps the loop from escaping it as a lone surrogate.
            out += FileNameBytes(text.substr(i, 2));
            ++i;
        } else {
            out += FileNameBytes(std::u16string_view(&text[i], 1));
        }
    }
    return out + "\"";
}

namespace {

// One file's object of the JSON report, from its opening brace to its closing one.
std::string JsonFileObject(const FileReport& f) {
    std::string out = "{";
    // The path may hold any bytes and goes through JsonFileName; keys and hex bytes need no
    // escaping and use Quoted.
    out += Key("path") + JsonFileName(f.path) + ", " + Key("size") + std::to_string(f.size) + ", " +
           Key("mean") + ShortestText(f.mean) + ", " + Key("chi_square") +
           ShortestText(f.chiSquare);
    for (const TableReport& t : f.tables) {
        // The comma can lead without a special case for the first table, because the fields above
        // are always written before it.
        out += ",\n   " + Key(TableName(t.table)) + "{" + Key("positions") +
               std::to_string(t.positions) + ", " + Key("distinct") + std::to_string(t.distinct) +
               ", " + Key("entropy_bits") + ShortestText(t.entropyBits) + ", " + Key("top") + "[";
        for (std::size_t k = 0; k < t.top.size(); ++k) {
            const TopEntry& e = t.top[k];
            out += k == 0 ? "{" : ", {";
            out += Key("index") + std::to_string(e.index) + ", " + Key("bytes") +
                   Quoted(EntryBytes(t.table, e.index)) + ", " + Key("count") +
                   std::to_string(e.count) + ", " + Key("percent") + ShortestText(e.percent) +
                   ", " + Key("accumulated") + ShortestText(e.accumulated) + "}";
        }
        out += "]}";
    }
    return out + "}";
}

// One comparison's object of the JSON report, from its opening brace to its closing one.
std::string JsonComparisonObject(const Comparison& c) {
    std::string out = "{";
    // Counted from 0, so a and b index the "files" array directly, unlike the [1] and [2] of the
    // readable report.
    out += Key("a") + std::to_string(c.a) + ", " + Key("b") + std::to_string(c.b);
    for (const TableComparison& t : c.tables) {
        out += ",\n   " + Key(TableName(t.table)) + "{" + Key("js_divergence_bits") +
               ShortestText(t.divergence.jsBits) + ", " + Key("total_variation") +
               ShortestText(t.divergence.totalVariation);
        // Without a value the key is left out altogether; an empty list is still written, as [].
        if (t.differences) {
            out += ", " + Key("differences") + "[";
            for (std::size_t k = 0; k < t.differences->size(); ++k) {
                const Difference& d = (*t.differences)[k];
                out += k == 0 ? "{" : ", {";
                // share_difference stays a share here, not a percentage, and the raw counts stand
                // in place of the two percent columns of the text.
                out += Key("index") + std::to_string(d.index) + ", " + Key("bytes") +
                       Quoted(EntryBytes(t.table, d.index)) + ", " + Key("count_a") +
                       std::to_string(d.countA) + ", " + Key("count_b") + std::to_string(d.countB) +
                       ", " + Key("share_difference") + ShortestText(d.shareDifference) + "}";
            }
            out += "]";
        }
        out += "}";
    }
    return out + "}";
}

}  // namespace

std::string JsonReport(const std::vector<FileReport>& files,
                       const std::vector<Comparison>* compare) {
    std::string out = "{" + Key("files") + "[";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out += i == 0 ? "\n  " : ",\n  ";
        out += JsonFileObject(files[i]);
    }
    out += "\n]";
    // A null pointer leaves the key out, while an empty vector still writes "compare" with an
    // empty array.
    if (compare != nullptr) {
        out += ",\n" + Key("compare") + "[";
        for (std::size_t i = 0; i < compare->size(); ++i) {
            out += i == 0 ? "\n  " : ",\n  ";
            out += JsonComparisonObject((*compare)[i]);
        }
        out += "\n]";
    }
    return out + "}\n";
}

}  // namespace bytedist
