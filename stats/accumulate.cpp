#include "stats/accumulate.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace bytedist {

float AddRepeatedLiteral(float start, float share, std::uint64_t count) {
    volatile float x = start;  // volatile: one rounded float addition per step, never fused
    for (std::uint64_t i = 0; i < count; ++i) x = x + share;
    return x;
}

namespace {
// One float addition, and whether it changed the value's bits.
bool Step(float& x, float share) {
    const float next = x + share;
    const bool changed = std::bit_cast<std::uint32_t>(next) != std::bit_cast<std::uint32_t>(x);
    x = next;
    return changed;
}
}  // namespace

float AddRepeated(float start, float share, std::uint64_t count) {
    float x = start;
    const bool regularShare = std::isfinite(share) && share > 0.0f;
    while (count > 0) {
        if (!regularShare || !std::isfinite(x) || x < 0.0f) {
            --count;
            if (!Step(x, share)) return x;  // the value is a fixed point of the step
            continue;
        }
        if (x == 0.0f) {  // 0 + share is share exactly
            x = share;
            --count;
            continue;
        }
        int e = 0;
        std::frexp(x, &e);  // x in [2^(e-1), 2^e)
        // The grid of the binade; below 2^-126 the grid is the subnormal spacing, which holds up to
        // 2^-126 and so certainly up to 2^e.
        const int ulpExponent = std::max(e - 24, -149);
        const double top = std::ldexp(1.0, e - ulpExponent);                // 2^e in ulps
        const double X = std::ldexp(static_cast<double>(x), -ulpExponent);  // integer
        const double S = std::ldexp(static_cast<double>(share), -ulpExponent);
        const double room = top - X - S;  // exact: all three are multiples of 2^-24 * S or whole
        if (room <= 0.0) {                // the next sum reaches the next binade
            --count;
            Step(x, share);
            continue;
        }
        const bool tie = S - std::floor(S) == 0.5;
        if (tie && std::fmod(X, 2.0) != 0.0) {  // make x / u even first
            --count;
            Step(x, share);
            continue;
        }
        const double D = std::nearbyint(S);  // ulps per step, ties to even
        if (D == 0.0) return x;              // share below half an ulp: x no longer moves
        // Steps j = 0 .. t-1 all satisfy X + j*D + S < top; t = ceil(room / D).
        double t = std::ceil(room / D);
        while (t * D < room) t += 1.0;
        while (t > 1.0 && (t - 1.0) * D >= room) t -= 1.0;
        const double steps = std::min(t, static_cast<double>(count));
        x = static_cast<float>(std::ldexp(X + steps * D, ulpExponent));  // exact: at most 2^e
        count -= static_cast<std::uint64_t>(steps);
    }
    return x;
}

void ZeroStartSums::Reserve(std::uint64_t maxCount) {
    sums_.reserve(static_cast<std::size_t>(std::min(maxCount, kCached)) + 1);
}

float ZeroStartSums::Extend(std::uint64_t count) {
    if (count >= kCached) return AddRepeated(0.0f, share_, count);
    while (sums_.size() <= count) sums_.push_back(sums_.back() + share_);
    return sums_[count];
}

}  // namespace bytedist
