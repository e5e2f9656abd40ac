#pragma once
// The canvas's built-in bitmap face: the ten decimal digits, sized like an 8-point sans-serif
// face at 96 pixels per inch. Only numbers are ever drawn, so the face has nothing else.

#include <array>
#include <cstdint>
#include <optional>

namespace bytedist::font {

// Every character occupies a cell of kAdvance x kCellHeight pixels.
inline constexpr int kCellHeight = 13;
inline constexpr int kAdvance = 6;

// A glyph is kGlyphRows rows of kGlyphColumns pixels, its top row at kGlyphTop within the cell,
// its left column at the cell's left edge (the cell's last column stays free as spacing).
inline constexpr int kGlyphTop = 3;
inline constexpr int kGlyphRows = 8;
inline constexpr int kGlyphColumns = 5;

// One row per byte, top row first; bit (kGlyphColumns - 1 - c) set means column c is painted.
using Glyph = std::array<std::uint8_t, kGlyphRows>;

// The glyph of a character, or nothing for a character the face lacks (its cell stays blank).
std::optional<Glyph> GlyphOf(char c);

}  // namespace bytedist::font
