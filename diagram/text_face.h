#pragma once
// The face for words in pictures: "Fixed" 6x13 of the X11 misc fonts, a public-domain bitmap font
// ("Public domain font. Share and enjoy."), its printable ASCII characters built in as data. Drawn
// pixel by pixel by our own code, so every machine writes the same bytes.

#include <array>
#include <cstdint>
#include <string_view>

#include "diagram/canvas.h"

namespace bytedist::text_face {

// Every character occupies a cell of kAdvance x kCellHeight pixels; the baseline lies under row
// kAscent - 1 of the cell.
inline constexpr int kAdvance = 6;
inline constexpr int kCellHeight = 13;
inline constexpr int kAscent = 11;

// One row per byte, top row first; bit (kAdvance - 1 - c) set means column c is painted.
using Glyph = std::array<std::uint8_t, kCellHeight>;

// Whether the face has the character: printable ASCII, ' ' to '~'.
bool Shows(char c);
// The glyph of a character the face shows; any other character is drawn as '?'.
const Glyph& GlyphOf(char c);

// Characters times kAdvance (capped at INT_MAX).
int TextWidth(std::string_view text);

// Paints the glyphs' pixels in `color`, the top-left corner of the first cell at (x, y); the
// pixels between them stay as they were. Whatever lies outside the bitmap is left out; any int
// is legal.
void DrawText(TBitmap& bitmap, int x, int y, std::string_view text, TColor color);

}  // namespace bytedist::text_face
