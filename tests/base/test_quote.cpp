// File names for messages: names that are safe on a terminal stand as they are; any other is
// quoted as `ls` quotes it, so that it can neither break a line nor reach the terminal as a
// sequence. For a reader of printable ASCII alone (the pictures' font), every other byte is an
// escape.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/quote.h"

namespace bytedist {
namespace {

TEST(QuoteName, QuotesWhatATerminalWouldTakeAsControl) {
    const struct {
        std::string name, quoted;
    } cases[] = {
        {"plain name", "plain name"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},  // UTF-8 as it is
        {"it's", "it's"},  // quotes only matter inside $'...'
        {"", "''"},
        {"a\nb\tc\rd", "$'a\\nb\\tc\\rd'"},
        {"\x1b[31mred", "$'\\033[31mred'"},  // an escape sequence, shown, not sent
        {"del\x7f", "$'del\\177'"},
        {"c1\xc2\x9b", "$'c1\\302\\233'"},       // U+009B, a one-character CSI on some terminals
        {"\xe9t\xe9", "$'\\351t\\351'"},         // Latin-1 bytes, not UTF-8
        {"\xed\xa0\x80", "$'\\355\\240\\200'"},  // an encoded surrogate is no character
        {"it's\n\\", "$'it\\'s\\n\\\\'"},        // inside $'...', ' and \ are escaped
        {std::string("nul\0x", 5), "$'nul\\000x'"},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteName(c.name), c.quoted) << c.quoted;
}

TEST(QuoteNameAscii, EscapesEveryByteTheFaceCannotShow) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain name-1.bin", "plain name-1.bin"},
        {"", "''"},
        {"d\xc3\xa9j\xc3\xa0", "$'d\\303\\251j\\303\\240'"},
        {"d\xe9j\xe0", "$'d\\351j\\340'"},
        {"a\nb\x7f", "$'a\\nb\\177'"},
        {"it's\\\xc3\xa9", "$'it\\'s\\\\\\303\\251'"},
        {"it's", "it's"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(QuoteNameAscii(name), shown) << name;
}

}  // namespace
}  // namespace bytedist
