// The numbers of the command's options: what text each one takes, at the ends of its range and
// just beyond them.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "run/option_numbers.h"

namespace bytedist {
namespace {

// Tables of texts run through the parsers of run/option_numbers.h, with nullopt standing for a
// refused text. ParseIntIn takes its range from the caller and ParsePictureSize its largest side,
// while the block and count parsers are given the text alone. The checks are EXPECT_EQ, so a
// failing row is reported with its text and the rows after it still run.
TEST(OptionNumbers, WholeNumbersInARange) {
    struct Case {
        const char* text;
        int min, max;
        std::optional<int> value;
    };
    // "-1" is refused in 1..100 but taken in -5..5, so the range decides there, not the sign.
    // "+1", " 1" and "1 " are refused for their form, though 1 is in range.
    const Case cases[] = {
        {"1", 1, 100, 1},
        {"100", 1, 100, 100},
        {"0100", 1, 100, 100},  // leading zeros
        {"0", 1, 100, std::nullopt},
        {"101", 1, 100, std::nullopt},
        {"-1", 1, 100, std::nullopt},
        {"-1", -5, 5, -1},
        {"+1", 1, 100, std::nullopt},
        {" 1", 1, 100, std::nullopt},
        {"1 ", 1, 100, std::nullopt},
        {"1.0", 1, 100, std::nullopt},
        {"0x10", 1, 100, std::nullopt},
        {"", 1, 100, std::nullopt},
        {"2147483647", 1, 2147483647, 2147483647},
        {"2147483648", 1, 2147483647, std::nullopt},  // beyond int, not wrapped round
        {"99999999999999999999", 1, 2147483647, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseIntIn(c.text, c.min, c.max), c.value)
            << '"' << c.text << "\" in " << c.min << ".." << c.max;
}

TEST(OptionNumbers, BlockLengthsAndCounts) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> block, count;
    };
    // 4294967296 is 2^32, one more than 32 bits hold: no block length, but still a count. 2^64 - 1
    // is the largest count, and 2^64 is refused by both.
    const Case cases[] = {
        {"1", 1, 1},
        {"0", std::nullopt, std::nullopt},
        {"000", std::nullopt, std::nullopt},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", std::nullopt, 4294967296u},
        {"18446744073709551615", std::nullopt, 18446744073709551615u},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"1k", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::uint32_t> block = ParseBlockBytes(c.text);
        // Widened to 64 bits to match the table's type; a refusal stays nullopt.
        EXPECT_EQ(block ? std::optional<std::uint64_t>(*block) : std::nullopt, c.block) << c.text;
        EXPECT_EQ(ParsePositiveCount(c.text), c.count) << c.text;
    }
}

TEST(OptionNumbers, PictureSizes) {
    struct Case {
        const char* text;
        std::optional<std::pair<int, int>> size;
    };
    // The limit of 16384 holds for each side and is itself allowed. "0x5" is refused as a width of
    // 0, and only a small x separates the sides.
    const Case cases[] = {
        {"969x449", std::pair{969, 449}},
        {"1x16384", std::pair{1, 16384}},
        {"16385x1", std::nullopt},
        {"0x5", std::nullopt},
        {"5X5", std::nullopt},
        {"5x5x5", std::nullopt},
        {"5x", std::nullopt},
        {"x5", std::nullopt},
        {"x", std::nullopt},
        {"5", std::nullopt},
        {"5 x5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<PictureSize> size = ParsePictureSize(c.text, 16384);
        EXPECT_EQ(size ? std::optional(std::pair{size->width, size->height}) : std::nullopt, c.size)
            << c.text;
    }
}

}  // namespace
}  // namespace bytedist
