/*
 * Converts file names between raw bytes and UTF-16 without losing a byte. A strict UTF-8 decoder
 * decides what is text; each byte it refuses travels as one lone low surrogate, and the way back
 * checks for those units before it joins pairs. The round trip depends on the decoder refusing
 * encoded surrogates, so that decoded text cannot be mistaken for an escape.
 */
#include "base/filename.h"

#include <cstdint>

namespace bytedist {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // an undecodable byte b becomes U+DC00 + b (b >= 0x80)
constexpr char kReplacement = '?';

bool IsSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }
bool IsHighSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool IsLowSurrogate(char32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

}  // namespace

// The caller must pass i below s.size(), as the lead byte is read unchecked. On a return of 0,
// code may hold a partial value and must not be used.
int Utf8SequenceAt(std::string_view s, std::size_t i, char32_t& code) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    int length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is refused before its missing bytes are read.
    if (i + length > s.size()) return 0;
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // Too long a spelling is refused, or it would come back as other bytes: C0 AF decodes to 0x2F,
    // below the minimum of 0x80 for two bytes.
    if (code < min || code > 0x10FFFF || IsSurrogate(code)) return 0;
    return length;
}

namespace {

void AppendUtf16(std::u16string& out, char32_t code) {
    if (code < 0x10000) {
        out += static_cast<char16_t>(code);
    } else {
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (code >> 10));
        out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
}

void AppendUtf8(std::string& out, char32_t code) {
    const auto put = [&](char32_t bits) { out += static_cast<char>(bits); };
    if (code < 0x80) {
        put(code);
    } else if (code < 0x800) {
        put(0xC0 | code >> 6);
        put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        put(0xE0 | code >> 12);
        put(0x80 | (code >> 6 & 0x3F));
        put(0x80 | (code & 0x3F));
    } else {
        put(0xF0 | code >> 18);
        put(0x80 | (code >> 12 & 0x3F));
        put(0x80 | (code >> 6 & 0x3F));
        put(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::u16string FileNameText(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t code = 0;
        const int length = Utf8SequenceAt(bytes, i, code);
        if (length == 0) {
            // ASCII decodes by itself, so a byte here is 0x80 or more: E9 becomes U+DCE9. Just one
            // byte is skipped, since the next may start a valid sequence.
            out += static_cast<char16_t>(kEscapeBase + static_cast<std::uint8_t>(bytes[i]));
            ++i;
        } else {
            AppendUtf16(out, code);
            i += static_cast<std::size_t>(length);
        }
    }
    return out;
}

std::string FileNameBytes(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // The low half of a pair does not get here, because it is consumed together with its high
        // half below.
        if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            out += static_cast<char>(unit - kEscapeBase);
            continue;
        }
        char32_t code = unit;
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        // Any other lone surrogate stands for no character and no byte: it becomes '?'.
        if (IsSurrogate(code)) {
            out += kReplacement;
        } else {
            AppendUtf8(out, code);
        }
    }
    return out;
}

}  // namespace bytedist
