#pragma once
// The pair map: all 65,536 pairs of adjacent bytes of a file as a 256 x 256 grid, the first byte
// down and the second across, each cell coloured by how often its pair occurs; and the map of the
// difference between two files' pair shares.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "diagram/canvas.h"
#include "stats/counts.h"

namespace bytedist {

inline constexpr int kPairMapSide = 256;  // cells across and down
inline constexpr std::size_t kPairMapCells = 65536;
// The largest cell the module draws: a map of 16384 x 16384 pixels, the largest side of a picture.
inline constexpr int kMaxPairMapCell = 64;

// Viridis, 256 entries, as 0xRRGGBB: index 0 darkest, 255 lightest, lightness rising throughout.
extern const std::array<TColor, 256> kViridis;
// Pairs that never occur, and pairs whose shares are equal in the difference map.
inline constexpr TColor kPairMapZero = 0x000000;
// The difference map's two hues: where the first file's share is larger, and the second's.
inline constexpr TColor kFirstMoreHue = 0xE69F00;   // orange
inline constexpr TColor kSecondMoreHue = 0x56B4E9;  // sky blue

// The colours of counts against the largest count m of the maps drawn together: count c (1 to m)
// takes viridis entry round(255 ln c / ln m), exact halves rounded up, and every count takes entry
// 255 when m is 1. The index is decided exactly, by integer thresholds: the smallest c that
// reaches entry k is the smallest with c^510 >= m^(2k - 1), so a larger count never has a lower
// index and the largest count always has 255.
class PairMapScale {
public:
    // largest: m; 0 (nothing counted) is taken as 1.
    explicit PairMapScale(std::uint64_t largest);

    std::uint64_t Largest() const { return largest_; }
    // Count 1 .. Largest(): its viridis index; larger counts take 255.
    int Index(std::uint64_t count) const;
    // Black at 0, else the count's viridis entry.
    TColor Colour(std::uint64_t count) const {
        return count == 0 ? kPairMapZero : kViridis[static_cast<std::size_t>(Index(count))];
    }
    // The smallest count whose index is k or more (k from 0 to 255).
    std::uint64_t Threshold(int k) const { return threshold_.at(static_cast<std::size_t>(k)); }

private:
    std::uint64_t largest_;
    std::array<std::uint64_t, 256> threshold_{};
};

// round(255 ln c / ln m) straight from the floating formula, 255 where m is 1: the reference for
// PairMapScale::Index. It can differ only where the formula lands on a half exactly (c^510 equal
// to m^(2k - 1), as for c = 2 and m = 4), which floating point may put on either side.
int PairMapIndexLiterally(std::uint64_t count, std::uint64_t largest);

// The pairs of a table as 65,536 dense counts, index first byte * 256 + second.
std::vector<std::uint64_t> DensePairs(const TableCounts& pairs);

// The largest count of the tables, each of kPairMapCells counts.
std::uint64_t LargestPairCount(std::span<const std::vector<std::uint64_t>> maps);

// Each pair's colour in the map of `pairs` (kPairMapCells counts), index as the counts'.
std::vector<TColor> PairMapColours(std::span<const std::uint64_t> pairs, const PairMapScale& scale);

// -1 where a's share na / ta is larger than b's share nb / tb, +1 where b's is, 0 where they are
// equal, compared exactly as na * tb against nb * ta. A table of no positions has every share 0.
int ShareOrder(std::uint64_t na, std::uint64_t ta, std::uint64_t nb, std::uint64_t tb);

// The difference map of two files' pairs (kPairMapCells counts each): d = b's share minus a's,
// kFirstMoreHue where d < 0, kSecondMoreHue where d > 0, from dark at the smallest |d| to the full
// hue at the largest, level max(1, round(255 |d| / max |d|)), and black exactly where d = 0.
// Throws std::overflow_error where a table's counts add up to more than 2^64 - 1.
std::vector<TColor> PairDiffColours(std::span<const std::uint64_t> a,
                                    std::span<const std::uint64_t> b);
// The colour of level 1 to 255 of a hue: never black.
TColor DiffLevelColour(TColor hue, int level);

// Paints the map's cells, each cell x cell pixels, the cell of pair index i at column
// left + (i % 256) * cell and row top + (i / 256) * cell; nothing outside the bitmap.
void PaintPairMap(TBitmap& bitmap, int left, int top, int cell, std::span<const TColor> colours);
// The same cells as rows of RGB bytes: (256 cell) x (256 cell) x 3 bytes written to `rgb`.
void PairMapRgb(std::span<const TColor> colours, int cell, std::span<std::uint8_t> rgb);

}  // namespace bytedist
