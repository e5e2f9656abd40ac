#pragma once
// Test data: random bytes made from a seed, and the whole content of a file.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace bytedist::test_support {

// n bytes drawn from `alphabet` values spread evenly over 0..255 (k * (256 / alphabet)), the same
// for the same seed. A small alphabet gives skewed files with long runs of repeated pairs.
inline std::string RandomBytes(std::size_t n, std::uint64_t seed, int alphabet = 256) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    const auto step = static_cast<std::uint64_t>(256 / alphabet);
    for (char& c : s) c = static_cast<char>(rng() % static_cast<std::uint64_t>(alphabet) * step);
    return s;
}

// The bytes of a file; empty when it cannot be read.
inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace bytedist::test_support
