/*
 * Makes file names fit to print in a message. Both functions first test whether the whole name can
 * stand as it is, and only otherwise build the $'...' form, escaping what cannot be shown. One
 * goes by decoded UTF-8 characters, the other by single bytes, and they share the escape writer.
 */
#include "base/quote.h"

#include <cstdint>

#include "base/filename.h"

namespace bytedist {

namespace {

// C0 controls, DEL and the C1 controls, which some terminals take as the start of a sequence.
bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// Bytes without a letter of their own get three octal digits, so a digit that follows in the name
// is not read as part of the escape: 0x1B becomes \033.
void AppendEscape(std::string& out, std::uint8_t byte) {
    switch (byte) {
        case '\a':
            out += "\\a";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\v':
            out += "\\v";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            break;
    }
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
}

// Whether the name can be shown as it stands: valid UTF-8 without control characters.
bool IsPlain(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        char32_t code = 0;
        const int length = Utf8SequenceAt(name, i, code);
        if (length == 0 || IsControl(code)) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

}  // namespace

std::string QuoteName(std::string_view name) {
    if (name.empty()) return "''";  // else a message would seem to name nothing
    // Quotes and backslashes do not make a name unfit, so it's comes back unchanged; they are
    // escaped only inside $'...'.
    if (IsPlain(name)) return std::string(name);
    std::string out = "$'";
    for (std::size_t i = 0; i < name.size();) {
        char32_t code = 0;
        const int length = Utf8SequenceAt(name, i, code);
        // An undecodable byte is taken alone, which also keeps the loop moving where length is 0.
        const std::string_view bytes =
            name.substr(i, length == 0 ? 1 : static_cast<std::size_t>(length));
        if (length == 0 || IsControl(code)) {
            // A control character may span several bytes, and each gets its own escape: U+0085 is
            // C2 85 and becomes \302\205.
            for (const char byte : bytes) AppendEscape(out, static_cast<std::uint8_t>(byte));
        } else if (code == '\'' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else {
            out += bytes;
        }
        i += bytes.size();
    }
    return out + "'";
}

std::string QuoteNameAscii(std::string_view name) {
    // Bytes from 0x80 up fail this test whether char is signed (negative) or unsigned (above
    // 0x7E).
    const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
    if (name.empty()) return "''";
    bool plain = true;
    for (const char c : name) plain = plain && printable(c);
    if (plain) return std::string(name);
    std::string out = "$'";
    for (const char c : name) {
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (printable(c)) {
            out += c;
        } else {
            AppendEscape(out, static_cast<std::uint8_t>(c));
        }
    }
    return out + "'";
}

}  // namespace bytedist
