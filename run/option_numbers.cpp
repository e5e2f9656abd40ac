#include "run/option_numbers.h"

#include <charconv>
#include <system_error>

namespace bytedist {

namespace {

// The whole text as one number of type T, or nothing; from_chars stops at the first character
// that is not part of the number, so a text it did not consume to its end is refused.
template <class T>
std::optional<T> WholeText(std::string_view text) {
    T value{};
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<int> ParseIntIn(std::string_view text, int min, int max) {
    const std::optional<int> value = WholeText<int>(text);
    if (!value || *value < min || *value > max) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> ParseBlockBytes(std::string_view text) {
    const std::optional<std::uint32_t> value = WholeText<std::uint32_t>(text);
    if (!value || *value == 0) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> ParsePositiveCount(std::string_view text) {
    const std::optional<std::uint64_t> value = WholeText<std::uint64_t>(text);
    if (!value || *value == 0) return std::nullopt;
    return value;
}

std::optional<PictureSize> ParsePictureSize(std::string_view text, int maxSide) {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos || text.find('x', x + 1) != std::string_view::npos)
        return std::nullopt;
    const std::optional<int> width = ParseIntIn(text.substr(0, x), 1, maxSide);
    const std::optional<int> height = ParseIntIn(text.substr(x + 1), 1, maxSide);
    if (!width || !height) return std::nullopt;
    return PictureSize{*width, *height};
}

}  // namespace bytedist
