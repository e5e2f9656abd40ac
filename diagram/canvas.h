#pragma once
// An off-screen 32-bit bitmap and a drawing canvas over it. Our own rasteriser: the same calls give
// the same pixels on every machine, with no dependence on fonts, anti-aliasing or the display.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace bytedist {

// A colour as 0x00RRGGBB: the byte order of a 32-bit BMP pixel and of QImage::Format_RGB32.
using TColor = std::uint32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clYellow = 0xFFFF00;
inline constexpr TColor clMaroon = 0x800000;
inline constexpr TColor clRed = 0xFF0000;
inline constexpr TColor clNavy = 0x000080;

class TBitmap;

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
};
struct TBrush {
    TColor Color = 0xFFFFFF;
};
struct TFont {
    TColor Color = clBlack;
};

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(TPoint, TPoint) = default;
};

// Drawing on a TBitmap. Coordinates are whole pixels, origin top-left, y downward; any int is
// legal input (INT_MIN and INT_MAX included) and nothing is ever written outside the bitmap. The
// cost of a call depends on how much of it lies on the bitmap, not on how long it is.
//
// The points of a line from (x0, y0) to (x1, y1): with n = max(|x1 - x0|, |y1 - y0|) and the
// major axis the one that changes by n (x when both do), point t = 0 .. n moves t pixels along
// the major axis from the start and round(t * |dminor| / n) pixels along the other, exact halves
// rounded away from the start (Bresenham's midpoint rule with that tie rule). Point 0 is the
// start and point n the end; an axis-parallel line consists of every pixel between its ends.
class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}

    TPen Pen;
    TBrush Brush;
    TFont Font;

    TPoint PenPos() const { return pos_; }
    void MoveTo(int x, int y) { pos_ = {x, y}; }
    // Paints from the current position to (x, y) and moves there. A pen of width 1 or less paints
    // points 0 .. n-1, leaving (x, y) itself unpainted (a zero-length line paints nothing). A pen
    // of width w >= 2 paints the w x w block {px - w/2 .. px - w/2 + w-1} x (the same in y) at
    // every point (px, py), both ends included (a zero-length line paints one block): with w = 2
    // that is {px-1, px} x {py-1, py}, so a vertical bar from a baseline up to y covers rows
    // y-1 .. baseline and contains every shorter bar at the same x.
    void LineTo(int x, int y);
    // Paints what MoveTo(x, y1) then LineTo(x, y2) paint, and moves to (x, y2): the same pixels
    // in a few steps, for the many short bars of a diagram.
    void VerticalLine(int x, int y1, int y2);
    // Fills [x1, x2) x [y1, y2) with the brush and paints its outermost max(1, Pen.Width) rows and
    // columns in the pen colour. Swapped corners are put in order first; an empty rectangle paints
    // nothing.
    void Rectangle(int x1, int y1, int x2, int y2);
    // Paints the text's cell (TextWidth x TextHeight) in the brush colour, then the glyphs in the
    // font colour, the cell's top-left corner at (x, y). The built-in face (diagram/font.h) has
    // the digits only; any other character leaves its part of the cell in the brush colour.
    void TextOut(int x, int y, std::string_view text);
    // Characters times the fixed advance of 6 pixels (capped at INT_MAX).
    static int TextWidth(std::string_view text);
    // The face's cell height, 13 pixels, whatever the text.
    static int TextHeight(std::string_view text);

private:
    TBitmap& bitmap_;
    TPoint pos_;
};

// Pixels as 0x00RRGGBB, rows top to bottom, each row Width() pixels with no padding.
class TBitmap {
public:
    TBitmap() : canvas_(*this) {}
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Every pixel becomes black; the content is not preserved. A negative side counts as 0; a side
    // above kMaxSide throws Exception "Out of system resources" and leaves the bitmap unchanged.
    // A failed allocation throws std::bad_alloc, also with the bitmap unchanged.
    void SetSize(int width, int height);
    // The largest side a bitmap takes. With it, every pixel count and BMP file size fits the
    // format's 32-bit fields (32767 * 32767 * 4 bytes < 2^32), and the plot width stays far below
    // the 2^24 to which the diagram's column arithmetic is exact.
    static constexpr int kMaxSide = 32767;
    TCanvas& Canvas() { return canvas_; }

    std::uint32_t* Pixels() { return pixels_.data(); }
    const std::uint32_t* Pixels() const { return pixels_.data(); }
    std::span<const std::uint32_t> Data() const { return pixels_; }
    std::uint32_t Pixel(int x, int y) const {
        return pixels_[static_cast<std::size_t>(y) * width_ + x];
    }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
    TCanvas canvas_;
};

// Fills [x1, x2) x [y1, y2) with `color` through the bitmap's canvas, as Rectangle does with pen
// and brush of that colour and a pen of width 1, which it leaves set so.
void FillRect(TBitmap& bitmap, int x1, int y1, int x2, int y2, TColor color);

}  // namespace bytedist
