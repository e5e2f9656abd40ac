/*
 * Converts file name bytes to QString and back without loss, and reads the process's current
 * folder. Bytes that form no valid UTF-8 become lone low surrogates, which valid UTF-8 never
 * decodes to, so FileNameBytes can tell them from real text and restore them.
 */
#include "platform/filename.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace bytedist {

namespace {
// Length of the valid UTF-8 sequence at s[i] and its code point, or 0 when there is none.
int ValidSequence(std::string_view s, std::size_t i, char32_t& code) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    int length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    // The minimum rejects overlong forms: C0 AF would decode to 0x2F, a slash. Encoded surrogates
    // are refused as well, so ED B2 80 becomes three escaped bytes and is not mistaken for the
    // escape U+DC80.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}
}  // namespace

QString FileNameText(std::string_view bytes) {
    QString out;
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t code = 0;
        const int length = ValidSequence(bytes, i, code);
        if (length == 0) {
            // ASCII is accepted above, so this byte is 0x80 or higher: 0xFF becomes U+DCFF.
            out += QChar(static_cast<char16_t>(0xDC00 + static_cast<std::uint8_t>(bytes[i])));
            ++i;
        } else {
            out += QString::fromUcs4(&code, 1);
            i += static_cast<std::size_t>(length);
        }
    }
    return out;
}

std::string FileNameBytes(const QString& text) {
    std::string out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out += static_cast<char>(unit - 0xDC00);
            continue;
        }
        char32_t code = unit;
        // A pair is joined before its second half is looked at alone; otherwise the DC80 in D800
        // DC80 (U+10080) would pass for an escaped byte.
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(unit, text[i + 1].unicode());
            ++i;
        }
        const QByteArray utf8 = QString::fromUcs4(&code, 1).toUtf8();
        out.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    return out;
}

QString CurrentFolder() {
    std::vector<char> buffer(4096);
    // ERANGE means the buffer is too small, so it doubles; other errors give an empty string.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return FileNameText(buffer.data());
}

}  // namespace bytedist
