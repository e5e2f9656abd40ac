#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "diagram/canvas.h"
#include "diagram/font.h"

namespace bytedist {
namespace {

constexpr TColor kWhite = 0xFFFFFF;

std::vector<std::uint32_t> PixelsOf(const TBitmap& b) { return {b.Data().begin(), b.Data().end()}; }

// The pixels of a line by the closed form, without any clipping of the minor axis and without
// incremental stepping: point t sits t steps along the major axis and
// floor((2 t |dminor| + n) / 2n) along the other. Only the steps whose major coordinate can
// reach the bitmap are visited, which keeps lines of 2^32 steps cheap.
void ReferenceLine(std::vector<std::uint32_t>& px, int w, int h, int x0, int y0, int x1, int y1,
                   int penWidth, TColor color) {
    __extension__ typedef __int128 Wide;
    const bool block = penWidth >= 2;
    const std::int64_t before = block ? penWidth / 2 : 0;
    const std::int64_t after = block ? penWidth - 1 - before : 0;
    const std::int64_t dx = std::int64_t{x1} - x0;
    const std::int64_t dy = std::int64_t{y1} - y0;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const std::int64_t n = std::max(std::llabs(dx), std::llabs(dy));
    const std::int64_t last = block ? n : n - 1;
    const std::int64_t ms = xMajor ? x0 : y0;
    const std::int64_t md = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const std::int64_t extent = xMajor ? w : h;
    std::int64_t lo = md > 0 ? -after - ms : ms - (extent - 1 + before);
    std::int64_t hi = md > 0 ? extent - 1 + before - ms : ms + after;
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min(hi, last);
    for (std::int64_t t = lo; t <= hi; ++t) {
        const std::int64_t slope = std::llabs(xMajor ? dy : dx);
        const std::int64_t off =
            n == 0 ? 0 : static_cast<std::int64_t>((Wide{2} * t * slope + n) / (Wide{2} * n));
        const std::int64_t minor = (xMajor ? y0 : x0) + ((xMajor ? dy : dx) < 0 ? -off : off);
        const std::int64_t major = ms + md * t;
        const std::int64_t px0 = xMajor ? major : minor;
        const std::int64_t py0 = xMajor ? minor : major;
        for (std::int64_t y = py0 - before; y <= py0 + after; ++y) {
            for (std::int64_t x = px0 - before; x <= px0 + after; ++x) {
                if (x >= 0 && x < w && y >= 0 && y < h) px[y * w + x] = color;
            }
        }
    }
}

TEST(Bitmap, SetSizeBlackensClampsNegativeAndRefusesAbsurdSides) {
    TBitmap b;
    b.SetSize(3, 2);
    b.Canvas().Brush.Color = kWhite;
    b.Canvas().Pen.Color = kWhite;
    b.Canvas().Rectangle(0, 0, 3, 2);
    b.SetSize(4, 2);
    EXPECT_EQ(PixelsOf(b), std::vector<std::uint32_t>(8, clBlack));

    b.SetSize(-5, 7);
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 7);
    b.Canvas().MoveTo(0, 0);
    b.Canvas().LineTo(5, 5);  // nothing to paint on, nothing to crash

    b.SetSize(2, 2);
    EXPECT_THROW(b.SetSize(TBitmap::kMaxSide + 1, 1), Exception);
    EXPECT_THROW(b.SetSize(1, INT_MAX), Exception);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Data().size(), 4u);
}

// Explicit lines that pin the stepping rule, the unpainted end of a 1-pixel pen and the blocks of
// a 2-pixel pen.
TEST(Canvas, LinePixels) {
    struct Case {
        const char* name;
        int x0, y0, x1, y1, width;
        std::vector<std::pair<int, int>> painted;
    };
    const Case cases[] = {
        {"1px horizontal leaves its end", 1, 1, 4, 1, 1, {{1, 1}, {2, 1}, {3, 1}}},
        {"1px zero length paints nothing", 2, 2, 2, 2, 1, {}},
        {"1px tie rounds away from the start", 0, 0, 4, 2, 1, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
        {"1px the same line backwards", 4, 2, 0, 0, 1, {{4, 2}, {3, 1}, {2, 1}, {1, 0}}},
        {"2px vertical includes both ends",
         3,
         4,
         3,
         2,
         2,
         {{2, 1}, {3, 1}, {2, 2}, {3, 2}, {2, 3}, {3, 3}, {2, 4}, {3, 4}}},
        {"2px zero length paints one block", 1, 1, 1, 1, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap b;
        b.SetSize(6, 6);
        b.Canvas().Pen = {kWhite, c.width};
        b.Canvas().MoveTo(c.x0, c.y0);
        b.Canvas().LineTo(c.x1, c.y1);
        std::vector<std::uint32_t> expected(36, clBlack);
        for (auto [x, y] : c.painted) expected[y * 6 + x] = kWhite;
        EXPECT_EQ(PixelsOf(b), expected);
        EXPECT_EQ(b.Canvas().PenPos(), (TPoint{c.x1, c.y1}));
    }
}

// Random lines, many of them far outside or crossing the bitmap with extreme coordinates, must
// paint exactly the visible pixels of the unclipped line. Lines of 2^32 steps finish at once
// because only the steps that can reach the bitmap are walked (a walk of every step would run
// into the test's timeout); an ASan build also checks that nothing is written outside.
TEST(Canvas, ClippedLinesEqualTheUnclippedLine) {
    constexpr int kW = 23;
    constexpr int kH = 17;
    const int extremes[] = {INT_MIN, INT_MIN + 1, -1000000007, -65536,
                            65536,   999999937,   INT_MAX - 1, INT_MAX};
    std::mt19937 rng(20240611);
    auto coordinate = [&](int extent) {
        if (rng() % 4 == 0) return extremes[rng() % std::size(extremes)];
        return static_cast<int>(rng() % (extent + 40)) - 20;
    };
    TBitmap b;
    b.SetSize(kW, kH);
    std::vector<std::uint32_t> expected(kW * kH, clBlack);
    for (int i = 0; i < 20000; ++i) {
        const int width = 1 + static_cast<int>(rng() % 3);
        const TColor color = rng() & 0xFFFFFF;
        const TPoint from{coordinate(kW), coordinate(kH)};
        const TPoint to{coordinate(kW), coordinate(kH)};
        b.Canvas().Pen = {color, width};
        b.Canvas().MoveTo(from.X, from.Y);
        b.Canvas().LineTo(to.X, to.Y);
        ReferenceLine(expected, kW, kH, from.X, from.Y, to.X, to.Y, width, color);
        ASSERT_EQ(PixelsOf(b), expected) << "line " << i << " (" << from.X << "," << from.Y
                                         << ") -> (" << to.X << "," << to.Y << ") width " << width;
    }
}

// The vertical-line shortcut paints what MoveTo and LineTo paint, and leaves the pen where LineTo
// does, for every pen width the diagram could be given, also far off the bitmap.
TEST(Canvas, VerticalLineEqualsMoveToAndLineTo) {
    constexpr int kW = 9;
    constexpr int kH = 13;
    const int extremes[] = {INT_MIN, INT_MIN + 1, -65536, INT_MAX - 1, INT_MAX};
    std::mt19937 rng(20261216);
    auto coordinate = [&](int extent) {
        if (rng() % 5 == 0) return extremes[rng() % std::size(extremes)];
        return static_cast<int>(rng() % (extent + 8)) - 4;
    };
    const int widths[] = {INT_MIN, 0, 1, 2, 3, 4, 7, INT_MAX};
    TBitmap lines;
    TBitmap shortcut;
    lines.SetSize(kW, kH);
    shortcut.SetSize(kW, kH);
    for (int i = 0; i < 20000; ++i) {
        const TPen pen{static_cast<TColor>(rng() & 0xFFFFFF), widths[rng() % std::size(widths)]};
        const int x = coordinate(kW);
        const int y1 = coordinate(kH);
        const int y2 = rng() % 8 == 0 ? y1 : coordinate(kH);
        lines.Canvas().Pen = pen;
        lines.Canvas().MoveTo(x, y1);
        lines.Canvas().LineTo(x, y2);
        shortcut.Canvas().Pen = pen;
        shortcut.Canvas().VerticalLine(x, y1, y2);
        ASSERT_EQ(PixelsOf(shortcut), PixelsOf(lines))
            << "x " << x << ", " << y1 << " -> " << y2 << ", width " << pen.Width;
        ASSERT_EQ(shortcut.Canvas().PenPos(), lines.Canvas().PenPos());
    }
}

// A bar from the baseline to a higher point contains every shorter bar at the same x, also when
// it is clipped; downward bars nest the same way.
TEST(Canvas, TwoPixelBarsNest) {
    constexpr int kBase = 12;
    const std::pair<int, int> pairs[] = {{11, 3},  {12, 0},  {5, 4},        {12, INT_MIN},
                                         {2, -40}, {13, 19}, {12, INT_MAX}, {14, 15}};
    for (auto [shortEnd, tallEnd] : pairs) {
        SCOPED_TRACE(std::to_string(shortEnd) + " within " + std::to_string(tallEnd));
        TBitmap tall;
        tall.SetSize(8, 20);
        tall.Canvas().Pen = {kWhite, 2};
        tall.Canvas().MoveTo(4, kBase);
        tall.Canvas().LineTo(4, tallEnd);
        const std::vector<std::uint32_t> alone = PixelsOf(tall);
        tall.Canvas().MoveTo(4, kBase);
        tall.Canvas().LineTo(4, shortEnd);
        EXPECT_EQ(PixelsOf(tall), alone);
    }
}

TEST(Canvas, RectangleFillsAndOutlines) {
    struct Case {
        int x1, y1, x2, y2;
    };
    // The same rectangle with its corners given in every order.
    for (Case c : {Case{1, 1, 5, 4}, Case{5, 4, 1, 1}, Case{5, 1, 1, 4}}) {
        TBitmap b;
        b.SetSize(7, 6);
        b.Canvas().Brush.Color = kWhite;
        b.Canvas().Pen = {clRed, 1};
        b.Canvas().Rectangle(c.x1, c.y1, c.x2, c.y2);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 7; ++x) {
                const bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
                const bool border = inside && (x == 1 || x == 4 || y == 1 || y == 3);
                EXPECT_EQ(b.Pixel(x, y), border   ? clRed
                                         : inside ? kWhite
                                                  : clBlack)
                    << x << "," << y;
            }
        }
    }
    // The run's blackening: black pen and brush over the whole bitmap, and huge corners clip.
    TBitmap b;
    b.SetSize(9, 5);
    b.Canvas().Brush.Color = kWhite;
    b.Canvas().Rectangle(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    EXPECT_EQ(PixelsOf(b), std::vector<std::uint32_t>(45, kWhite));
    b.Canvas().Pen = {clBlack, 1};
    b.Canvas().Brush.Color = clBlack;
    b.Canvas().Rectangle(0, 0, 9, 5);
    EXPECT_EQ(PixelsOf(b), std::vector<std::uint32_t>(45, clBlack));
}

TEST(Canvas, TextPaintsItsCellAndGlyphs) {
    TBitmap b;
    b.SetSize(70, 20);
    TCanvas& c = b.Canvas();
    EXPECT_EQ(c.TextWidth("100"), 18);
    EXPECT_EQ(c.TextHeight("100"), 13);
    c.Brush.Color = clNavy;
    c.Font.Color = kWhite;
    c.TextOut(2, 3, "0123456789");
    std::vector<std::vector<std::uint32_t>> glyphs;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 70; ++x) {
            const bool inCell = x >= 2 && x < 62 && y >= 3 && y < 16;
            const bool inGlyph = inCell && (x - 2) % 6 < 5 && y >= 6 && y < 14;
            const std::uint32_t p = b.Pixel(x, y);
            if (!inCell) {
                EXPECT_EQ(p, clBlack) << x << "," << y;
            } else if (!inGlyph) {
                EXPECT_EQ(p, clNavy) << x << "," << y;
            } else {
                EXPECT_TRUE(p == clNavy || p == kWhite) << x << "," << y;
            }
        }
    }
    // Ten distinct, non-empty digits.
    for (int d = 0; d < 10; ++d) {
        std::vector<std::uint32_t> g;
        for (int y = 6; y < 14; ++y)
            for (int x = 0; x < 5; ++x) g.push_back(b.Pixel(2 + 6 * d + x, y));
        EXPECT_NE(std::count(g.begin(), g.end(), kWhite), 0) << d;
        EXPECT_EQ(std::count(glyphs.begin(), glyphs.end(), g), 0) << d;
        glyphs.push_back(g);
    }
}

// Text partly or wholly off the bitmap shows exactly the part of the unclipped text that falls
// on it.
TEST(Canvas, TextClipsPerPixel) {
    TBitmap whole;
    whole.SetSize(40, 30);
    whole.Canvas().Brush.Color = clNavy;
    whole.Canvas().Font.Color = kWhite;
    whole.Canvas().TextOut(10, 10, "4096");
    for (auto [dx, dy] : {std::pair{-13, -15}, std::pair{3, 2}, std::pair{-2, 5}}) {
        TBitmap part;
        part.SetSize(12, 9);
        part.Canvas().Brush.Color = clNavy;
        part.Canvas().Font.Color = kWhite;
        part.Canvas().TextOut(10 + dx, 10 + dy, "4096");
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 12; ++x) {
                const int sx = x - dx;
                const int sy = y - dy;
                const std::uint32_t expected =
                    sx >= 0 && sx < 40 && sy >= 0 && sy < 30 ? whole.Pixel(sx, sy) : clBlack;
                EXPECT_EQ(part.Pixel(x, y), expected) << dx << "," << dy << " at " << x << "," << y;
            }
        }
    }
    TBitmap b;
    b.SetSize(5, 5);
    b.Canvas().TextOut(INT_MAX - 3, INT_MIN, "123");
    b.Canvas().TextOut(INT_MIN, INT_MAX, "123");
    EXPECT_EQ(PixelsOf(b), std::vector<std::uint32_t>(25, clBlack));
}

}  // namespace
}  // namespace bytedist
