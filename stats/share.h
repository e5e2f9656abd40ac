#pragma once

#include <cstdint>

namespace bytedist {

// 100 / count rounded once to the nearest float, ties to even, for any count up to 2^64 - 1.
// A count of 0 raises EZeroDivide before anything is divided.
float PercentShare(std::uint64_t count);

// 100 * count / positions rounded once to the nearest double, ties to even: the exact share of
// an entry, for counts and positions up to 2^64 - 1 (count <= positions). 0 for a count of 0;
// positions of 0 raise EZeroDivide.
double ExactPercent(std::uint64_t count, std::uint64_t positions);

// The float nearest to ExactPercent(count, positions), rounded once from the exact quotient (not
// through the double, which would round twice).
float ExactPercentFloat(std::uint64_t count, std::uint64_t positions);

}  // namespace bytedist
