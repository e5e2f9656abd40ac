#pragma once

#include <cstdint>

namespace bytedist {

// 100 / count rounded once to the nearest float, ties to even, for any count up to 2^64 - 1.
// A count of 0 raises EZeroDivide before anything is divided.
float PercentShare(std::uint64_t count);

}  // namespace bytedist
