#include "stats/share.h"

#include <bit>
#include <cmath>

#include "base/errors.h"

namespace bytedist {

namespace {

__extension__ using u128 = unsigned __int128;

// The quotient 100 * count / positions as m * 2^-s with `bits` significant bits in m, rounded
// once to nearest, ties to even, in exact integers: going through double or long double would
// round twice.
struct Rounded {
    std::uint64_t m;
    int s;
};

int BitWidth(u128 x) {
    const auto high = static_cast<std::uint64_t>(x >> 64);
    return static_cast<int>(high != 0 ? 64 + std::bit_width(high)
                                      : std::bit_width(static_cast<std::uint64_t>(x)));
}

Rounded RoundQuotient(std::uint64_t count, std::uint64_t positions, int bits) {
    const u128 hundredCount = u128{100} * count;  // below 2^71
    // Choose s so that 2^(bits-1) <= 100 * count * 2^s / positions < 2^bits. The quotient is at
    // most 100 (count <= positions), so s >= bits - 8 > 0, and the shifted numerator stays below
    // 2^(bits + 65), inside 128 bits for bits <= 53.
    int s = bits + static_cast<int>(std::bit_width(positions)) - BitWidth(hundredCount);
    u128 numerator = hundredCount << s;
    u128 m = numerator / positions;
    while (m >= (u128{1} << bits)) {
        --s;
        numerator = hundredCount << s;
        m = numerator / positions;
    }
    while (m < (u128{1} << (bits - 1))) {
        ++s;
        numerator = hundredCount << s;
        m = numerator / positions;
    }
    const u128 twiceRemainder = (numerator - m * positions) * 2;
    if (twiceRemainder > positions || (twiceRemainder == positions && (m & 1) != 0)) ++m;
    // m may have rounded up to 2^bits, which is still exact.
    return {static_cast<std::uint64_t>(m), s};
}

}  // namespace

double ExactPercent(std::uint64_t count, std::uint64_t positions) {
    if (positions == 0) throw EZeroDivide();
    if (count == 0) return 0.0;
    const Rounded r = RoundQuotient(count, positions, 53);
    return std::ldexp(static_cast<double>(r.m), -r.s);
}

float ExactPercentFloat(std::uint64_t count, std::uint64_t positions) {
    if (positions == 0) throw EZeroDivide();
    if (count == 0) return 0.0F;
    const Rounded r = RoundQuotient(count, positions, 24);
    return std::ldexp(static_cast<float>(static_cast<std::uint32_t>(r.m)), -r.s);
}

float PercentShare(std::uint64_t count) { return ExactPercentFloat(1, count); }

}  // namespace bytedist
