// Names for a reader of printable ASCII only: as they are when that is all they hold, else quoted
// with every other byte an escape.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/quote.h"

namespace bytedist {
namespace {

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
