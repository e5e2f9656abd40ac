/*
 * Turns a cursor position over the drawn diagram into lines of text about the column under it.
 * ReadoutLines first has ReadoutColumn check that the point lies in the plot, and gives no lines
 * if it does not. It then lists the entries the column covers, the cursor's height and, for each
 * file up to a limit, the entry behind the bar in each table. The wording comes from the caller's
 * patterns, completed by Fill. Width, height and scale must be those of the drawing, or the
 * columns will not match the files' recorded ones.
 */
#include "run/readout.h"

#include <cstdio>

#include "base/quote.h"
#include "diagram/diagram.h"
#include "report/report.h"
#include "stats/counts.h"
#include "stats/share.h"

namespace bytedist {

namespace {

// Indexed by the Table value, so the order must follow that enum.
constexpr std::array<int, 3> kBits = {8, 16, 24};

// Replaces %1 ... %9 by the arguments, in one pass, so that an argument holding "%2" stays as
// it is.
std::string Fill(const std::string& pattern, std::span<const std::string> args) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
            pattern[i + 1] <= '9') {
            const auto k = static_cast<std::size_t>(pattern[i + 1] - '1');
            // A marker without an argument stays as written: with two arguments, "%3" gives k = 2
            // and is copied out. Only one digit counts, so "%12" is argument 1 followed by "2".
            if (k < args.size()) {
                out += args[k];
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

std::string Fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// "41 42 «AB»"-style: the entry's hex, then its text.
std::string EntryLabel(Table table, std::uint32_t index) {
    return EntryBytes(table, index) + " \u00ab" + EntryText(table, index) + "\u00bb";
}

std::string RangeText(Table table, int width, int x) {
    const EntryRange range = ColumnEntries(width, kBits[static_cast<std::size_t>(table)], x);
    if (range.first == range.last) return EntryLabel(table, range.first);
    return EntryLabel(table, range.first) + " \u2013 " + EntryLabel(table, range.last);
}

}  // namespace

std::optional<std::size_t> ReadoutColumn(int width, int height, int scale, int x, int y) {
    if (scale <= 0) return std::nullopt;
    const PlotArea area = DiagramPlotArea(width, height, scale);
    if (area.plotW <= 0 || area.plotH <= 0) return std::nullopt;
    // The right edge is excluded but the baseline included, so that height 0 can be read. With
    // left 10 and plotW 100, x from 10 to 109 gives columns 0 to 99.
    if (x < area.left || x >= area.left + area.plotW || y < area.top || y > area.baseline)
        return std::nullopt;
    return static_cast<std::size_t>(x - area.left);
}

std::vector<std::string> ReadoutLines(int width, int height, int scale, int x, int y,
                                      std::span<const DrawnFile> files, const ReadoutWords& words,
                                      std::size_t maxFiles) {
    const std::optional<std::size_t> at = ReadoutColumn(width, height, scale, x, y);
    if (!at) return {};
    const std::size_t column = *at;
    const PlotArea area = DiagramPlotArea(width, height, scale);

    std::vector<std::string> lines;
    // The ranges take the picture's x, while the files' peaks are indexed by the column counted
    // from the plot's left edge.
    const std::array<std::string, 3> ranges = {RangeText(Table::kByte, width, x),
                                               RangeText(Table::kPair, width, x),
                                               RangeText(Table::kTriple, width, x)};
    lines.push_back(Fill(words.range, ranges));
    // y grows downwards: 10 pixels above the baseline at a yScale of 4 reads "2.500".
    const std::array<std::string, 1> cursor = {
        Fixed(static_cast<double>(area.baseline - y) / static_cast<double>(area.yScale), 3)};
    lines.push_back(Fill(words.height, cursor));

    for (std::size_t f = 0; f < files.size() && f < maxFiles; ++f) {
        const DrawnFile& file = files[f];
        const std::array<std::string, 2> head = {std::to_string(f + 1), file.name};
        lines.push_back(Fill(words.file, head));
        for (const Table table : kAllTables) {
            const auto t = static_cast<std::size_t>(table);
            const std::vector<Entry>& peaks = file.columns[t];
            // A column past the recorded ones counts as having no bar.
            const Entry peak = column < peaks.size() ? peaks[column] : Entry{};
            if (peak.count == 0) {
                lines.push_back(words.none[t]);
                continue;
            }
            const std::uint64_t positions = file.positions[t];
            // The order is what the patterns rely on: %3 is the exact percentage, %4 the count, %5
            // the accumulated percentage.
            const std::array<std::string, 5> figures = {
                EntryBytes(table, peak.index), EntryText(table, peak.index),
                Fixed(ExactPercent(peak.count, positions), 6), std::to_string(peak.count),
                Fixed(static_cast<double>(AccumulatedPercent(peak.count, positions)), 6)};
            lines.push_back(Fill(words.entry[t], figures));
        }
    }
    if (files.size() > maxFiles) {
        const std::array<std::string, 1> more = {std::to_string(files.size() - maxFiles)};
        lines.push_back(Fill(words.more, more));
    }
    return lines;
}

std::string ReadoutName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return QuoteName(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace bytedist
