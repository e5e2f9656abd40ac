#include "stats/share.h"

#include <bit>
#include <cmath>

#include "base/errors.h"

namespace bytedist {

float PercentShare(std::uint64_t count) {
    if (count == 0) throw EZeroDivide();
    // Find the 24-bit quotient m = floor(100 * 2^s / count) with 2^23 <= m < 2^24, in exact
    // integers: going through double or long double would round twice.
    __extension__ using u128 = unsigned __int128;
    const int length = static_cast<int>(std::bit_width(count));  // 2^(length-1) <= count < 2^length
    int s = length + 17;                                         // makes 100 * 2^s / count > 2^23
    u128 numerator = u128{100} << s;
    u128 m = numerator / count;
    if (m >= (u128{1} << 24)) {
        --s;
        numerator >>= 1;
        m = numerator / count;
    }
    const u128 twiceRemainder = (numerator - m * count) * 2;
    if (twiceRemainder > count || (twiceRemainder == count && (m & 1) != 0)) ++m;
    // m may have rounded up to 2^24, which is still exact in a float.
    return std::ldexp(static_cast<float>(static_cast<std::uint32_t>(m)), -s);
}

}  // namespace bytedist
