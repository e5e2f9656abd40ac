#pragma once
// File names are bytes; windows and command lines show text. The conversions here lose nothing,
// so a name that is not valid UTF-8 still reaches the file it names after a trip through text.

#include <string>
#include <string_view>

namespace bytedist {

// Valid UTF-8 decodes to UTF-16 as usual; every byte that is not part of a valid sequence becomes
// the lone surrogate U+DC80 + (byte - 0x80), which FileNameBytes turns back into that byte.
std::u16string FileNameText(std::string_view bytes);

// Length of the valid UTF-8 sequence at s[i] (1 to 4) and its code point, or 0 when the byte
// there starts none.
int Utf8SequenceAt(std::string_view s, std::size_t i, char32_t& code);

// UTF-16 to UTF-8, except that each lone surrogate U+DC80 to U+DCFF becomes the byte it stands
// for. Any other lone surrogate becomes '?'.
std::string FileNameBytes(std::u16string_view text);

}  // namespace bytedist
