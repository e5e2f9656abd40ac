#include "diagram/pair_map_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "diagram/pair_map.h"
#include "diagram/text_face.h"

namespace bytedist {

namespace {

__extension__ using u128 = unsigned __int128;

constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kInk = 0x000000;
constexpr TColor kAxis = 0x606060;
constexpr int kMargin = 6;
constexpr int kLine = text_face::kCellHeight;
constexpr int kTick = 3;
constexpr int kRowLabels = 2 * text_face::kAdvance + kTick + 2;    // "e0" and its tick
constexpr int kGap = 14;                                           // between maps and legends
constexpr int kBar = 16;                                           // a legend's colour bar
constexpr int kLegendWidth = kBar + 4 + 20 * text_face::kAdvance;  // up to 2^64 - 1
constexpr int kDiffLegendWidth = kBar + 4 + 13 * text_face::kAdvance;
constexpr int kZeroSwatch = 12;  // the black of count 0 below the bar
constexpr int kAxisStep = 0x20;

int MapSide(int cell) { return kPairMapSide * cell; }

// Hex labels of the axes every 0x20: the first byte left of the map, the second above it.
void DrawAxes(TBitmap& picture, int left, int top, int cell) {
    char label[3];
    for (int v = 0; v < kPairMapSide; v += kAxisStep) {
        std::snprintf(label, sizeof label, "%02x", v);
        const int at = v * cell + cell / 2;
        FillRect(picture, left - kTick - 1, top + at, left - 1, top + at + 1, kAxis);
        text_face::DrawText(picture, left - kRowLabels, top + at - kLine / 2, label, kInk);
        FillRect(picture, left + at, top - kTick - 1, left + at + 1, top - 1, kAxis);
        text_face::DrawText(picture, left + at - text_face::kAdvance, top - kTick - 2 - kLine,
                            label, kInk);
    }
}

// The counts' legend: the colour bar from the largest count at the top to 1 at the bottom, the
// black of 0 below it, labelled with the smallest count of each labelled colour.
void DrawCountLegend(TBitmap& picture, int left, int top, int side, const PairMapScale& scale) {
    const int barHeight = side - kZeroSwatch - 4;
    const auto rowOf = [&](int index) { return top + (255 - index) * barHeight / 256; };
    for (int k = 0; k < 256; ++k)
        FillRect(picture, left, rowOf(k), left + kBar, rowOf(k - 1),
                 kViridis[static_cast<size_t>(k)]);
    FillRect(picture, left, top + side - kZeroSwatch, left + kBar, top + side, kPairMapZero);
    const int textLeft = left + kBar + 4;
    text_face::DrawText(picture, textLeft, top + side - kZeroSwatch / 2 - kLine / 2, "0", kInk);
    // The largest count at the top and 1 at the bottom, then the smallest count of the colours
    // a quarter of the way apart, each at its colour's row where it differs from the counts
    // labelled and has room.
    std::vector<std::pair<std::uint64_t, int>> drawn;  // count, row
    for (const int k : {255, 0, 128, 64, 192}) {
        const std::uint64_t count = k == 255 ? scale.Largest() : scale.Threshold(k);
        const int index = scale.Index(count);
        const int row = (rowOf(index) + rowOf(index - 1)) / 2 - kLine / 2;
        const bool crowded = std::any_of(drawn.begin(), drawn.end(), [&](const auto& d) {
            return d.first == count || std::abs(d.second - row) < kLine;
        });
        if (crowded) continue;
        text_face::DrawText(picture, textLeft, row, std::to_string(count), kInk);
        drawn.emplace_back(count, row);
    }
}

// The largest |d| of the two tables' shares, as a percentage.
long double LargestDifferencePercent(const std::vector<std::uint64_t>& a,
                                     const std::vector<std::uint64_t>& b) {
    u128 ta = 0;
    u128 tb = 0;
    for (const std::uint64_t n : a) ta += n;
    for (const std::uint64_t n : b) tb += n;
    long double largest = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const long double sa =
            ta == 0 ? 0 : static_cast<long double>(a[i]) / static_cast<long double>(ta);
        const long double sb =
            tb == 0 ? 0 : static_cast<long double>(b[i]) / static_cast<long double>(tb);
        largest = std::max(largest, std::fabs(sb - sa));
    }
    return 100 * largest;
}

// The difference legend: [2]'s hue above, from its largest difference down to dark; black for
// equal shares in the middle; [1]'s hue below.
void DrawDiffLegend(TBitmap& picture, int left, int top, int side, long double largestPercent) {
    const int half = (side - kLine - 2) / 2;
    const int mid = top + kLine + 2 + half;
    for (int level = 1; level <= 255; ++level) {
        const int up = mid - 1 - (level - 1) * (half - 1) / 255;
        const int down = mid + 1 + (level - 1) * (half - 1) / 255;
        FillRect(picture, left, up - 1, left + kBar, up, DiffLevelColour(kSecondMoreHue, level));
        FillRect(picture, left, down, left + kBar, down + 1, DiffLevelColour(kFirstMoreHue, level));
    }
    FillRect(picture, left, mid - 1, left + kBar, mid + 1, kPairMapZero);
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.4Lg%%", largestPercent);
    const int textLeft = left + kBar + 4;
    text_face::DrawText(picture, left, top, "[2] - [1]", kInk);
    text_face::DrawText(picture, textLeft, mid - half, std::string("+") + percent, kInk);
    text_face::DrawText(picture, textLeft, mid - kLine / 2, "equal", kInk);
    text_face::DrawText(picture, textLeft, mid + half - kLine, std::string("-") + percent, kInk);
}

}  // namespace

std::string FitText(const std::string& text, int width) {
    const auto fits = static_cast<std::size_t>(std::max(0, width / text_face::kAdvance));
    if (text.size() <= fits) return text;
    if (fits <= 3) return text.substr(0, fits);
    return "..." + text.substr(text.size() - (fits - 3));
}

PairMapLayout LayOutPairMaps(std::size_t maps, int cell, bool difference) {
    PairMapLayout l;
    l.cell = cell;
    const int side = MapSide(cell);
    l.mapTop = kMargin + kLine + 4 + kLine + kTick + 3;
    // In 64 bits: many files make a picture far wider than an int, which the caller refuses.
    long long x = kMargin;
    const std::size_t all = maps + (difference ? 1 : 0);
    for (std::size_t i = 0; i < all; ++i) {
        if (i == maps) x += kGap;  // the difference map stands apart
        x += kRowLabels;
        l.mapLefts.push_back(static_cast<int>(std::min<long long>(x, 1LL << 30)));
        x += side + kGap;
    }
    l.legendLeft = static_cast<int>(std::min<long long>(x, 1LL << 30));
    x += kLegendWidth;
    if (difference) {
        x += kGap;
        l.diffLegendLeft = static_cast<int>(std::min<long long>(x, 1LL << 30));
        x += kDiffLegendWidth;
    }
    x += kMargin;
    l.width = static_cast<int>(std::min<long long>(x, 1LL << 30));
    l.height = l.mapTop + side + 6 + kLine + kMargin;
    return l;
}

void DrawPairMaps(TBitmap& picture, const std::vector<std::string>& names,
                  const std::vector<std::vector<std::uint64_t>>& pairs, int cell, bool difference) {
    const bool diff = difference && pairs.size() == 2;
    const PairMapLayout l = LayOutPairMaps(pairs.size(), cell, diff);
    const int side = MapSide(cell);
    picture.SetSize(l.width, l.height);
    FillRect(picture, 0, 0, l.width, l.height, kWhite);
    const PairMapScale scale(LargestPairCount(pairs));
    const int blockWidth = kRowLabels + side + kGap - text_face::kAdvance;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const int left = l.mapLefts[i];
        const std::string title = "[" + std::to_string(i + 1) + "] " + names.at(i);
        text_face::DrawText(picture, left - kRowLabels, kMargin, FitText(title, blockWidth), kInk);
        DrawAxes(picture, left, l.mapTop, cell);
        PaintPairMap(picture, left, l.mapTop, cell, PairMapColours(pairs[i], scale));
    }
    if (diff) {
        const int left = l.mapLefts.back();
        text_face::DrawText(picture, left - kRowLabels, kMargin,
                            FitText("share of [2] minus share of [1]", blockWidth), kInk);
        DrawAxes(picture, left, l.mapTop, cell);
        PaintPairMap(picture, left, l.mapTop, cell, PairDiffColours(pairs[0], pairs[1]));
        DrawDiffLegend(picture, l.diffLegendLeft, l.mapTop, side,
                       LargestDifferencePercent(pairs[0], pairs[1]));
    }
    DrawCountLegend(picture, l.legendLeft, l.mapTop, side, scale);
    text_face::DrawText(picture, kMargin, l.mapTop + side + 6,
                        "rows: first byte, columns: second byte (hex); colour: count", kInk);
}

PairMapOrigin DrawPairMapWithAxes(TBitmap& picture, const std::vector<TColor>& colours, int cell) {
    const int side = MapSide(cell);
    const PairMapOrigin origin{kRowLabels + 2, kLine + kTick + 4};
    picture.SetSize(origin.left + side + kMargin, origin.top + side + kMargin);
    FillRect(picture, 0, 0, picture.Width(), picture.Height(), kWhite);
    DrawAxes(picture, origin.left, origin.top, cell);
    PaintPairMap(picture, origin.left, origin.top, cell, colours);
    return origin;
}

}  // namespace bytedist
