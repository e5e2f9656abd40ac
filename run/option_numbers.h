#pragma once
// The numbers the command's options take, read from their text: decimal digits alone, leading
// zeros allowed, no sign for the unsigned ones, no blanks, no "+" and no "0x". Nothing for any
// other text or a number outside the option's range; the front end says what was wrong.

#include <cstdint>
#include <optional>
#include <string_view>

namespace bytedist {

// A whole number from min to max; with min below 0, a leading "-" too.
std::optional<int> ParseIntIn(std::string_view text, int min, int max);

// A block length or step of the entropy profile: 1 to 2^32 - 1.
std::optional<std::uint32_t> ParseBlockBytes(std::string_view text);

// A count of entries or offsets: 1 to 2^64 - 1.
std::optional<std::uint64_t> ParsePositiveCount(std::string_view text);

struct PictureSize {
    int width = 0;
    int height = 0;
};

// "WxH": exactly one lowercase x between two whole numbers, each from 1 to maxSide.
std::optional<PictureSize> ParsePictureSize(std::string_view text, int maxSide);

}  // namespace bytedist
