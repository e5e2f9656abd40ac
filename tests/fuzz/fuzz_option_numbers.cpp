// The command's option numbers against the text read by hand: each parser takes exactly the
// texts of decimal digits (a "-" first only where the range holds negatives) whose value lies in
// its range, and gives that value; the value printed back reads as itself.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/analysis_run.h"
#include "run/option_numbers.h"
#include "tests/fuzz/fuzz_support.h"

namespace bytedist::fuzz {
namespace {

__extension__ using i128 = __int128;

// The text as a decimal number, or nothing when it is not one: optional "-" where `sign` allows
// it, then one or more digits and nothing else. Values beyond 2^100 are held as 2^100.
std::optional<i128> Decimal(std::string_view text, bool sign) {
    bool negative = false;
    if (sign && !text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    const i128 cap = i128{1} << 100;
    i128 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > cap) value = cap;
    }
    return negative ? -value : value;
}

std::optional<i128> InRange(std::string_view text, bool sign, i128 min, i128 max) {
    const std::optional<i128> value = Decimal(text, sign);
    if (!value || *value < min || *value > max) return std::nullopt;
    return value;
}

template <class T>
void CheckSame(const std::optional<T>& got, const std::optional<i128>& want, const char* what) {
    Check(got.has_value() == want.has_value(), what);
    if (got) Check(static_cast<i128>(*got) == *want, what);
}

void CheckInt(std::string_view text, int min, int max) {
    const std::optional<int> got = ParseIntIn(text, min, max);
    CheckSame(got, InRange(text, min < 0, min, max), "ParseIntIn takes what the range holds");
    if (got) Check(ParseIntIn(std::to_string(*got), min, max) == got, "ParseIntIn printed back");
}

}  // namespace
}  // namespace bytedist::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bytedist;
    using namespace bytedist::fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The ranges the command asks for (--scale, a side of --size, --cell), and the widest.
    CheckInt(text, 1, 100);
    CheckInt(text, 1, kMaxPictureSide);
    CheckInt(text, 1, 8);
    CheckInt(text, INT_MIN, INT_MAX);
    CheckInt(text, -5, 5);

    const std::optional<std::uint32_t> block = ParseBlockBytes(text);
    CheckSame(block, InRange(text, false, 1, UINT32_MAX), "ParseBlockBytes");
    if (block) Check(ParseBlockBytes(std::to_string(*block)) == block, "block printed back");

    const std::optional<std::uint64_t> count = ParsePositiveCount(text);
    CheckSame(count, InRange(text, false, 1, UINT64_MAX), "ParsePositiveCount");
    if (count) Check(ParsePositiveCount(std::to_string(*count)) == count, "count printed back");

    // "WxH": split at the one x there must be, each side read as above.
    const std::optional<PictureSize> picture = ParsePictureSize(text, kMaxPictureSide);
    const std::size_t x = text.find('x');
    std::optional<i128> width;
    std::optional<i128> height;
    if (x != std::string_view::npos && text.find('x', x + 1) == std::string_view::npos) {
        width = InRange(text.substr(0, x), false, 1, kMaxPictureSide);
        height = InRange(text.substr(x + 1), false, 1, kMaxPictureSide);
    }
    Check(picture.has_value() == (width && height), "ParsePictureSize takes WxH in range");
    if (picture) {
        Check(picture->width == *width && picture->height == *height, "ParsePictureSize sides");
        const std::string back =
            std::to_string(picture->width) + "x" + std::to_string(picture->height);
        const std::optional<PictureSize> again = ParsePictureSize(back, kMaxPictureSide);
        Check(again && again->width == picture->width && again->height == picture->height,
              "size printed back");
    }
    return 0;
}
