// The --find pattern against the text read by hand: the words between spaces and tabs, each an
// even number of hex digits, give their bytes in turn; 1 to kMaxPatternBytes of them or nothing.
// The bytes printed back as hex read as themselves.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stats/find.h"
#include "tests/fuzz/fuzz_support.h"

namespace bytedist::fuzz {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::vector<std::uint8_t>> ReadByHand(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        const std::string_view word = text.substr(i, end - i);
        if (word.size() % 2 != 0) return std::nullopt;
        for (std::size_t k = 0; k < word.size(); k += 2) {
            const int high = HexValue(word[k]);
            const int low = HexValue(word[k + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        i = end;
    }
    if (bytes.empty() || bytes.size() > kMaxPatternBytes) return std::nullopt;
    return bytes;
}

}  // namespace
}  // namespace bytedist::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bytedist;
    using namespace bytedist::fuzz;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::vector<std::uint8_t>> pattern = ParsePattern(text);
    Check(pattern == ReadByHand(text), "ParsePattern reads the text as the words of hex say");
    if (pattern) {
        static const char kDigits[] = "0123456789abcdef";
        std::string back;
        for (const std::uint8_t b : *pattern) {
            back += kDigits[b >> 4];
            back += kDigits[b & 0xF];
            back += ' ';
        }
        Check(ParsePattern(back) == pattern, "a pattern printed back reads as itself");
    }
    return 0;
}
