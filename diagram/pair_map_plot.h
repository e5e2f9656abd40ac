#pragma once
// The picture of pair maps: one map per file, left to right, each with its number and name above
// it and its first-byte (down) and second-byte (across) axes labelled in hex every 0x20; a legend
// of the counts' colours; and, for two files, the map of the difference of their shares.

#include <cstdint>
#include <string>
#include <vector>

#include "diagram/canvas.h"

namespace bytedist {

// Where the parts of the picture lie.
struct PairMapLayout {
    int width = 0, height = 0;
    int cell = 1;
    int mapTop = 0;             // the first row of every map
    std::vector<int> mapLefts;  // the first column of each map, the difference map last
    int legendLeft = 0;         // the counts' legend
    int diffLegendLeft = -1;    // the difference map's legend, -1 without one
};
// The layout for `maps` maps of files (the difference map comes on top when `difference`);
// wider than a bitmap can be when there are many files: callers check the width first.
PairMapLayout LayOutPairMaps(std::size_t maps, int cell, bool difference);

// Draws the maps of the files' pair counts (each kPairMapCells counts, index first * 256 +
// second), all on the scale of the largest count among them, with the files' names as given
// (see QuoteNameAscii), and the difference of the second file's shares minus the first's when
// `difference` and there are two files.
void DrawPairMaps(TBitmap& picture, const std::vector<std::string>& names,
                  const std::vector<std::vector<std::uint64_t>>& pairs, int cell, bool difference);

// One map with its axes and nothing else, on white, as a window shows it: returns where the
// map's top-left corner lies.
struct PairMapOrigin {
    int left = 0, top = 0;
};
PairMapOrigin DrawPairMapWithAxes(TBitmap& picture, const std::vector<TColor>& colours, int cell);

// The text of a label that must fit `width` pixels: the text itself, or "..." and its end.
std::string FitText(const std::string& text, int width);

}  // namespace bytedist
