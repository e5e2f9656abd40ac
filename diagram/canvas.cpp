#include "diagram/canvas.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/errors.h"
#include "diagram/font.h"

namespace bytedist {
namespace {

// Products of two coordinate differences (each up to 2^32) need more than 64 bits.
__extension__ using Wide = __int128;

// An inclusive range of line steps t; empty when lo > hi.
struct Steps {
    std::int64_t lo;
    std::int64_t hi;
    bool Empty() const { return lo > hi; }
};

Steps Intersect(Steps a, Steps b) { return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)}; }

// Smallest integer >= num / den, for den > 0.
Wide CeilDiv(Wide num, Wide den) {
    Wide q = num / den;  // truncates toward zero, which is the ceiling for negative quotients
    if (num % den != 0 && num > 0) ++q;
    return q;
}

std::int64_t ClampToSteps(Wide v, std::int64_t n) {
    if (v < 0) return 0;
    if (v > n) return n;
    return static_cast<std::int64_t>(v);
}

// Steps t at which start + dir * t lies in [a, b] (dir is +1 or -1).
Steps MajorSteps(std::int64_t start, int dir, std::int64_t a, std::int64_t b) {
    return dir > 0 ? Steps{a - start, b - start} : Steps{start - b, start - a};
}

// The minor-axis offset of step t: round(t * slope / n) with halves rounded up, as the quotient
// and remainder of (2 t slope + n) by 2n.
struct MinorOffset {
    std::int64_t offset;
    std::int64_t remainder;
};
MinorOffset MinorAt(std::int64_t t, std::int64_t slope, std::int64_t n) {
    const Wide num = Wide{2} * t * slope + n;
    const Wide den = Wide{2} * n;
    return {static_cast<std::int64_t>(num / den), static_cast<std::int64_t>(num % den)};
}

// Steps t in [0, n] whose minor offset lies in [lo, hi]. The offset never decreases with t, so
// they form one range; both ends follow from offset(t) >= L <=> 2 t slope >= 2 n L - n and
// offset(t) <= U <=> 2 t slope < 2 n U + n.
Steps MinorSteps(std::int64_t slope, std::int64_t n, std::int64_t lo, std::int64_t hi) {
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min(hi, slope);
    if (lo > hi) return {1, 0};
    if (slope == 0) return {0, n};
    const Wide twoN = Wide{2} * n;
    const Wide twoSlope = Wide{2} * slope;
    return {ClampToSteps(CeilDiv(twoN * lo - n, twoSlope), n),
            ClampToSteps(CeilDiv(twoN * hi + n, twoSlope) - 1, n)};
}

}  // namespace

void TBitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width > kMaxSide || height > kMaxSide) throw Exception("Out of system resources");
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, clBlack);
    pixels_.swap(pixels);
    width_ = width;
    height_ = height;
}

namespace {

// Sets n pixels from `at` on. The compiler leaves the plain loop at one pixel a store; grid lines
// and frames of wide pictures take four at a time.
void FillRow(std::uint32_t* at, std::size_t n, TColor color) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(static_cast<int>(color));
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), four);
#endif
    for (; i < n; ++i) at[i] = color;
}

// Paints [x1, x2] x [y1, y2] (inclusive, any 64-bit values) clipped to the bitmap.
void FillClipped(TBitmap& bitmap, std::int64_t x1, std::int64_t y1, std::int64_t x2,
                 std::int64_t y2, TColor color) {
    x1 = std::max<std::int64_t>(x1, 0);
    y1 = std::max<std::int64_t>(y1, 0);
    x2 = std::min<std::int64_t>(x2, bitmap.Width() - 1);
    y2 = std::min<std::int64_t>(y2, bitmap.Height() - 1);
    if (x1 > x2 || y1 > y2) return;
    const auto stride = static_cast<std::size_t>(bitmap.Width());
    const auto columns = static_cast<std::size_t>(x2 - x1 + 1);
    std::uint32_t* at =
        bitmap.Pixels() + static_cast<std::size_t>(y1) * stride + static_cast<std::size_t>(x1);
    for (std::int64_t y = y1; y <= y2; ++y, at += stride) {
        if (columns == 2) {  // the diagram's bars: most rectangles are two pixels wide
            at[0] = color;
            at[1] = color;
        } else {
            FillRow(at, columns, color);
        }
    }
}

}  // namespace

// Its count is mostly the choices between the two orientations (x or y major), which map both
// onto one clipped walk; split, the parts would pass a dozen values between them.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void TCanvas::LineTo(int x, int y) {
    const TPoint from = pos_;
    pos_ = {x, y};
    const TColor color = Pen.Color;
    const bool block = Pen.Width >= 2;
    // Offsets of the painted block around each point, per axis.
    const std::int64_t before = block ? Pen.Width / 2 : 0;
    const std::int64_t after = block ? Pen.Width - 1 - before : 0;

    const std::int64_t dx = std::int64_t{x} - from.X;
    const std::int64_t dy = std::int64_t{y} - from.Y;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const std::int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    const std::int64_t lastStep = block ? n : n - 1;
    if (lastStep < 0) return;

    // Map the line to (major, minor) axes; a point (major, minor) touches the bitmap when its
    // block overlaps [0, extent - 1] on both axes.
    const std::int64_t majorStart = xMajor ? from.X : from.Y;
    const std::int64_t minorStart = xMajor ? from.Y : from.X;
    const int majorDir = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int minorDir = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const std::int64_t slope = std::llabs(xMajor ? dy : dx);
    const std::int64_t majorExtent = xMajor ? bitmap_.Width() : bitmap_.Height();
    const std::int64_t minorExtent = xMajor ? bitmap_.Height() : bitmap_.Width();

    Steps steps{0, lastStep};
    steps = Intersect(steps, MajorSteps(majorStart, majorDir, -after, majorExtent - 1 + before));
    if (steps.Empty()) return;
    if (n > 0) {
        const std::int64_t lo = -after - minorStart;
        const std::int64_t hi = minorExtent - 1 + before - minorStart;
        steps = Intersect(
            steps, minorDir > 0 ? MinorSteps(slope, n, lo, hi) : MinorSteps(slope, n, -hi, -lo));
    } else if (minorStart < -after || minorStart > minorExtent - 1 + before) {
        return;
    }
    if (steps.Empty()) return;

    auto paint = [&](std::int64_t major1, std::int64_t major2, std::int64_t minor) {
        const std::int64_t m1 = std::min(major1, major2) - before;
        const std::int64_t m2 = std::max(major1, major2) + after;
        if (xMajor) {
            FillClipped(bitmap_, m1, minor - before, m2, minor + after, color);
        } else {
            FillClipped(bitmap_, minor - before, m1, minor + after, m2, color);
        }
    };

    if (slope == 0) {
        // Axis-parallel: the painted points form one run.
        paint(majorStart + majorDir * steps.lo, majorStart + majorDir * steps.hi, minorStart);
        return;
    }
    MinorOffset m = n > 0 ? MinorAt(steps.lo, slope, n) : MinorOffset{0, 0};
    const std::int64_t twoN = 2 * n;
    for (std::int64_t t = steps.lo; t <= steps.hi; ++t) {
        const std::int64_t major = majorStart + majorDir * t;
        paint(major, major, minorStart + minorDir * m.offset);
        m.remainder += 2 * slope;
        if (m.remainder >= twoN) {
            m.remainder -= twoN;
            ++m.offset;
        }
    }
}

void TCanvas::VerticalLine(int x, int y1, int y2) {
    pos_ = {x, y2};
    const std::int64_t top = std::min(y1, y2);
    const std::int64_t bottom = std::max(y1, y2);
    if (Pen.Width >= 2) {
        // The pen's block at every point from y1 to y2, both ends included.
        const std::int64_t before = Pen.Width / 2;
        const std::int64_t after = Pen.Width - 1 - before;
        FillClipped(bitmap_, x - before, top - before, x + after, bottom + after, Pen.Color);
    } else if (y2 > y1) {  // every point but the end
        FillClipped(bitmap_, x, y1, x, std::int64_t{y2} - 1, Pen.Color);
    } else if (y2 < y1) {
        FillClipped(bitmap_, x, std::int64_t{y2} + 1, x, y1, Pen.Color);
    }
}

void FillRect(TBitmap& bitmap, int x1, int y1, int x2, int y2, TColor color) {
    TCanvas& canvas = bitmap.Canvas();
    canvas.Pen.Color = color;
    canvas.Brush.Color = color;
    canvas.Pen.Width = 1;
    canvas.Rectangle(x1, y1, x2, y2);
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    const std::int64_t left = std::min(x1, x2);
    const std::int64_t right = std::int64_t{std::max(x1, x2)} - 1;
    const std::int64_t top = std::min(y1, y2);
    const std::int64_t bottom = std::int64_t{std::max(y1, y2)} - 1;
    if (left > right || top > bottom) return;
    FillClipped(bitmap_, left, top, right, bottom, Brush.Color);
    const std::int64_t w = std::max(Pen.Width, 1) - 1;
    FillClipped(bitmap_, left, top, right, std::min(bottom, top + w), Pen.Color);
    FillClipped(bitmap_, left, std::max(top, bottom - w), right, bottom, Pen.Color);
    FillClipped(bitmap_, left, top, std::min(right, left + w), bottom, Pen.Color);
    FillClipped(bitmap_, std::max(left, right - w), top, right, bottom, Pen.Color);
}

int TCanvas::TextWidth(std::string_view text) {
    const std::size_t limit = INT_MAX / font::kAdvance;
    return static_cast<int>(std::min(text.size(), limit)) * font::kAdvance;
}

int TCanvas::TextHeight(std::string_view /*text*/) { return font::kCellHeight; }

void TCanvas::TextOut(int x, int y, std::string_view text) {
    const std::int64_t left = x;
    const std::int64_t top = y;
    FillClipped(bitmap_, left, top, left + TextWidth(text) - 1, top + font::kCellHeight - 1,
                Brush.Color);
    // Characters that start right of the bitmap cannot show; stop there rather than walk a long
    // string.
    const std::int64_t visible =
        std::max<std::int64_t>(0, (std::int64_t{bitmap_.Width()} - left) / font::kAdvance + 1);
    const std::size_t count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(visible));
    for (std::size_t i = 0; i < count; ++i) {
        const auto glyph = font::GlyphOf(text[i]);
        if (!glyph) continue;
        const std::int64_t cellLeft = left + static_cast<std::int64_t>(i) * font::kAdvance;
        for (int row = 0; row < font::kGlyphRows; ++row) {
            const std::int64_t py = top + font::kGlyphTop + row;
            for (int col = 0; col < font::kGlyphColumns; ++col) {
                if (((*glyph)[row] >> (font::kGlyphColumns - 1 - col) & 1) != 0) {
                    FillClipped(bitmap_, cellLeft + col, py, cellLeft + col, py, Font.Color);
                }
            }
        }
    }
}

}  // namespace bytedist
