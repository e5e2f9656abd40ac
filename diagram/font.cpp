/*
 * Keeps the pixel rows of the ten digits in a constant table private to this file and hands out a
 * copy of one by character.
 */
#include "diagram/font.h"

namespace bytedist::font {
namespace {

// Bits read left to right as columns 0..4 of the glyph.
constexpr std::array<Glyph, 10> kDigits = {{
    // 0
    {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110},
    // 1
    {0b00100, 0b01100, 0b10100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100},
    // 2
    {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111},
    // 3
    {0b01110, 0b10001, 0b00001, 0b00110, 0b00001, 0b00001, 0b10001, 0b01110},
    // 4
    {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010, 0b00010},
    // 5
    {0b11111, 0b10000, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110},
    // 6
    {0b01110, 0b10001, 0b10000, 0b11110, 0b10001, 0b10001, 0b10001, 0b01110},
    // 7
    {0b11111, 0b00001, 0b00010, 0b00010, 0b00100, 0b00100, 0b01000, 0b01000},
    // 8
    {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b10001, 0b01110},
    // 9
    {0b01110, 0b10001, 0b10001, 0b10001, 0b01111, 0b00001, 0b10001, 0b01110},
}};

}  // namespace

std::optional<Glyph> GlyphOf(char c) {
    // This test keeps the index below within 0 to 9; a char that is negative where char is signed
    // also fails it.
    if (c < '0' || c > '9') return std::nullopt;
    // C++ guarantees consecutive codes for '0' to '9', so '7' - '0' = 7 picks the eighth entry;
    // kDigits must stay in digit order.
    return kDigits[static_cast<std::size_t>(c - '0')];
}

}  // namespace bytedist::font
