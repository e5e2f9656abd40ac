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
// legal input and nothing is ever written outside the bitmap.
class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}

    TPen Pen;
    TBrush Brush;
    TFont Font;

    TPoint PenPos() const { return pos_; }
    void MoveTo(int x, int y) { pos_ = {x, y}; }
    // Paints from the current position to (x, y) and moves there. A 1-pixel pen leaves (x, y)
    // itself unpainted; a 2-pixel pen paints the 2 x 2 block {px-1, px} x {py-1, py} at every
    // point (px, py) of the line, both ends included, so a vertical bar from a baseline up to y
    // covers rows y-1 .. baseline and contains every shorter bar at the same x.
    void LineTo(int x, int y);
    // Fills [x1, x2) x [y1, y2) with the brush and outlines it with the pen.
    void Rectangle(int x1, int y1, int x2, int y2);
    // Paints the text's cell (TextWidth x TextHeight) in the brush colour, then the glyphs in the
    // font colour, the cell's top-left corner at (x, y). The built-in face has digits only.
    void TextOut(int x, int y, std::string_view text);
    int TextWidth(std::string_view text) const;
    int TextHeight(std::string_view text) const;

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
    // New pixels are black; the content is not preserved.
    void SetSize(int width, int height);
    TCanvas& Canvas() { return canvas_; }

    std::uint32_t* Pixels() { return pixels_.data(); }
    const std::uint32_t* Pixels() const { return pixels_.data(); }
    std::span<const std::uint32_t> Data() const { return pixels_; }
    std::uint32_t Pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
    TCanvas canvas_;
};

}  // namespace bytedist
