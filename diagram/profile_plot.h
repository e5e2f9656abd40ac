#pragma once
// The picture of entropy along files: every file's profile on one offset axis, entropy 0 to 8
// bits upwards, one colour per file and a legend with the files' numbers and names.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "diagram/canvas.h"
#include "stats/entropy_profile.h"

namespace bytedist {

// Okabe and Ito's eight colours that readers with any common colour vision tell apart; files 9
// to 16 take them again with dashes, and so on alternately.
inline constexpr std::array<TColor, 8> kProfileColors = {0x000000, 0xE69F00, 0x56B4E9, 0x009E73,
                                                         0xF0E442, 0x0072B2, 0xD55E00, 0xCC79A7};

// Where the parts of the picture lie for a size and a number of files.
struct ProfileLayout {
    int width = 0, height = 0;
    // The plot: columns plotLeft .. plotLeft + plotWidth - 1, rows plotTop (8 bits) down to
    // plotTop + plotHeight - 1 (0 bits). Empty (a side of 0) when the picture is too small.
    int plotLeft = 0, plotTop = 0, plotWidth = 0, plotHeight = 0;
    std::size_t legendLines = 0;  // files named in the legend; the rest are counted on one line
};
ProfileLayout LayOutProfile(int width, int height, std::size_t files);

// The profiles of files collected as rows arrive, reduced as they come to each pixel column's
// lowest and highest entropy per file: memory follows the picture's width, not the rows.
class ProfilePlot {
public:
    // names: as the legend shows them (see QuoteNameAscii); axisLength: the offset at the right
    // end of the axis, the largest file's length (rows beyond it are drawn at the right end).
    // axisStart: the offset at the left end, 0 for whole files; rows before it are left out and
    // axisLength then counts from it.
    ProfilePlot(int width, int height, std::vector<std::string> names, std::uint64_t axisLength,
                std::uint64_t axisStart = 0);

    const ProfileLayout& Layout() const { return layout_; }

    // Rows of file `file`. A row covers the columns from its offset on, for its length or its
    // step whichever is shorter, so that overlapping blocks do not cost each other's columns.
    void Add(std::size_t file, std::span<const ProfileRow> rows, std::uint32_t step);
    // Widens plot column `column` (0 .. plotWidth - 1) of file `file` to the entropies low .. high,
    // for a caller that knows each column's lowest and highest already.
    void AddToColumn(std::size_t file, std::size_t column, float low, float high);

    // Sizes the picture, paints it white and draws axes, labels, legend and the profiles.
    void Draw(TBitmap& picture) const;

private:
    struct Column {
        float low = 9.0f;  // above 8: no row in the column
        float high = -1.0f;
    };
    // A sample of each file's line, its number and its name, above the plot.
    void DrawLegend(TBitmap& picture) const;
    // The ticks and labels of the offsets below the plot, whose lowest row is `bottom`.
    void DrawOffsetAxis(TBitmap& picture, int bottom) const;

    ProfileLayout layout_;
    std::vector<std::string> names_;
    std::uint64_t axisLength_;
    std::uint64_t axisStart_;
    std::vector<std::vector<Column>> columns_;  // per file, per plot column
};

// The label of an offset on the axis: n B, n KiB, n MiB, ... with the largest prefix of which
// `step` (a power of two) is a whole multiple, so that every label of the axis is exact.
std::string OffsetLabel(std::uint64_t offset, std::uint64_t step);

}  // namespace bytedist
