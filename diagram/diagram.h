#pragma once
// Drawing the percentage tables of one file as the diagram, over what the picture already shows.

#include <array>
#include <cstdint>
#include <vector>

#include "diagram/canvas.h"
#include "stats/tables.h"

namespace bytedist {

// Where the diagram of a width x height picture plots: the left axis at x = left, the columns
// left to left + plotW - 1, the top ends of the axes at y = top, value 0 on the baseline, and a
// value v drawn v * yScale pixels above it (yScale = plotH / scale, held as a float). plotW and
// plotH are not positive for pictures too small to hold a plot. scale is 1 to 100.
struct PlotArea {
    int left = 0;
    int top = 0;
    int baseline = 0;
    int plotW = 0;
    int plotH = 0;
    float yScale = 0.0f;
};
PlotArea DiagramPlotArea(int width, int height, int scale);

// The entries of a series of 2^bits entries that land in pixel column x of a picture `width`
// pixels wide: those at x, or, where none does (a series with fewer entries than columns), the one
// whose band from its x to the next entry's holds x. Meaningful for x from 30 to 30 + plotW - 1.
struct EntryRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};
EntryRange ColumnEntries(int width, int bits, int x);

// What each pixel column of one drawn file shows, per series: the first of the column's entries
// with the largest value, and that value. For pairs and triples value 0 means no bar; bytes give
// the tallest of ColumnEntries. Index c stands for column x = 30 + c, c < plotW.
struct ColumnPeak {
    std::uint32_t entry = 0;
    float value = 0.0f;
};
struct ColumnPeaks {
    std::vector<ColumnPeak> bytes;
    std::vector<ColumnPeak> pairs;
    std::vector<ColumnPeak> triples;
};

// Draws frame, scale and grid, then the triples (yellow bars), pairs (maroon bars) and bytes (red
// polyline) over the picture, whose size gives W and H; scale is the percentage at the top of the
// axis, 1 to 100. Only the recorded entries of the tables are visited. Gives the same pixels as
// DrawDiagramLiteral. With `peaks`, also records what each column shows; the picture is the same.
void DrawDiagram(const PercentTables& tables, TBitmap& picture, int scale,
                 ColumnPeaks* peaks = nullptr);

// DrawDiagram, then ClearTables: the listed entries are set to +0.0 as they are drawn, which
// spares the clearing a pass of its own over entries scattered over 64 MiB. For a run that is
// done with a file's tables once they are drawn.
void DrawDiagramAndClear(PercentTables& tables, TBitmap& picture, int scale,
                         ColumnPeaks* peaks = nullptr);

// One file's shares held apart from the tables: the byte table whole, and entries of pairs and
// triples listed with their values, every entry not listed being +0.0. For a run that draws a
// file without putting it into the 64 MiB table first: its entries lie scattered there, and
// writing and reading them costs more than the rest of drawing a small file.
struct ListedShares {
    std::vector<std::uint32_t> index;  // ascending, no repeats
    std::vector<float> value;          // value[k]: the share of entry index[k]
};
struct FileShares {
    std::array<float, kByteEntries> bytes{};
    ListedShares pairs;
    ListedShares triples;
};

// DrawDiagram of tables that hold these shares and nothing else: the same pixels and peaks.
void DrawDiagram(const FileShares& shares, TBitmap& picture, int scale,
                 ColumnPeaks* peaks = nullptr);

// The reference: every non-zero entry drawn as its own bar, in index order.
void DrawDiagramLiteral(ConstByteTable BytePercent, ConstPairTable PairPercent,
                        ConstTripleTable TriplePercent, TBitmap& picture, int scale);

}  // namespace bytedist
