#pragma once
// The readout of a point of the diagram: which bytes, pairs and triples its pixel column holds,
// the percentage at its height, and per drawn file the entries whose bars the column shows, with
// the figures of the summary. Kept by the run per file, so that it costs no file reading.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stats/count_shares.h"
#include "stats/figures.h"

namespace bytedist {

// What the run keeps of a drawn file for the readout.
struct DrawnFile {
    std::string name;  // as the readout shows it
    // Per table (byte, pair, triple): its positions, and per column x = 30 + c the column's entry
    // with how often the file holds it (count 0: no bar).
    std::array<std::uint64_t, 3> positions{};
    std::array<std::vector<Entry>, 3> columns;
};

// The readout's words, in the window's language. %1, %2, ... stand for the figures.
struct ReadoutWords {
    std::string range;                 // %1 bytes, %2 pairs, %3 triples of the column
    std::string height;                // %1 the percentage at the cursor's height
    std::string file;                  // %1 the file's number, %2 its name
    std::array<std::string, 3> entry;  // per table: %1 bytes in hex, %2 text, %3 percent,
                                       // %4 count, %5 accumulated percent
    std::array<std::string, 3> none;   // per table: the column shows nothing of it
    std::string more;                  // %1 files not listed
};

// The pixel column of the plot, counted from its left edge, at the point (x, y) of a picture
// width x height drawn at `scale`; nothing outside the plot, where the readout shows nothing.
std::optional<std::size_t> ReadoutColumn(int width, int height, int scale, int x, int y);

// The readout's lines for the point (x, y) of a picture width x height drawn at `scale`: empty
// outside the plot (left of the left axis, right of the last column, above its top or below the
// baseline). At most maxFiles files are listed, the rest counted in the `more` line.
std::vector<std::string> ReadoutLines(int width, int height, int scale, int x, int y,
                                      std::span<const DrawnFile> files, const ReadoutWords& words,
                                      std::size_t maxFiles);

// A file as the readout names it: the last part of its path, quoted where it holds control
// characters or bytes that are not UTF-8.
std::string ReadoutName(const std::string& path);

}  // namespace bytedist
