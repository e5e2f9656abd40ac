#include "diagram/pair_map.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <stdexcept>

namespace bytedist {

// matplotlib's viridis (by Nathaniel J. Smith, Stefan van der Walt and Eric Firing, released
// under CC0, a public domain dedication), each channel of its 256 entries rounded to 8 bits. The
// rounding leaves the BT.601 grey value (0.299 R + 0.587 G + 0.114 B, rounded) non-decreasing
// from entry to entry; grey by other weights may dip by less than one level at entries 94 and 145.
const std::array<TColor, 256> kViridis = {
    0x440154, 0x440256, 0x450457, 0x450559, 0x46075A, 0x46085C, 0x460A5D, 0x460B5E, 0x470D60,
    0x470E61, 0x471063, 0x471164, 0x471365, 0x481467, 0x481668, 0x481769, 0x48186A, 0x481A6C,
    0x481B6D, 0x481C6E, 0x481D6F, 0x481F70, 0x482071, 0x482173, 0x482374, 0x482475, 0x482576,
    0x482677, 0x482878, 0x482979, 0x472A7A, 0x472C7A, 0x472D7B, 0x472E7C, 0x472F7D, 0x46307E,
    0x46327E, 0x46337F, 0x463480, 0x453581, 0x453781, 0x453882, 0x443983, 0x443A83, 0x443B84,
    0x433D84, 0x433E85, 0x423F85, 0x424086, 0x424186, 0x414287, 0x414487, 0x404588, 0x404688,
    0x3F4788, 0x3F4889, 0x3E4989, 0x3E4A89, 0x3E4C8A, 0x3D4D8A, 0x3D4E8A, 0x3C4F8A, 0x3C508B,
    0x3B518B, 0x3B528B, 0x3A538B, 0x3A548C, 0x39558C, 0x39568C, 0x38588C, 0x38598C, 0x375A8C,
    0x375B8D, 0x365C8D, 0x365D8D, 0x355E8D, 0x355F8D, 0x34608D, 0x34618D, 0x33628D, 0x33638D,
    0x32648E, 0x32658E, 0x31668E, 0x31678E, 0x31688E, 0x30698E, 0x306A8E, 0x2F6B8E, 0x2F6C8E,
    0x2E6D8E, 0x2E6E8E, 0x2E6F8E, 0x2D708E, 0x2D718E, 0x2C718E, 0x2C728E, 0x2C738E, 0x2B748E,
    0x2B758E, 0x2A768E, 0x2A778E, 0x2A788E, 0x29798E, 0x297A8E, 0x297B8E, 0x287C8E, 0x287D8E,
    0x277E8E, 0x277F8E, 0x27808E, 0x26818E, 0x26828E, 0x26828E, 0x25838E, 0x25848E, 0x25858E,
    0x24868E, 0x24878E, 0x23888E, 0x23898E, 0x238A8D, 0x228B8D, 0x228C8D, 0x228D8D, 0x218E8D,
    0x218F8D, 0x21908D, 0x21918C, 0x20928C, 0x20928C, 0x20938C, 0x1F948C, 0x1F958B, 0x1F968B,
    0x1F978B, 0x1F988B, 0x1F998A, 0x1F9A8A, 0x1E9B8A, 0x1E9C89, 0x1E9D89, 0x1F9E89, 0x1F9F88,
    0x1FA088, 0x1FA188, 0x1FA187, 0x1FA287, 0x20A386, 0x20A486, 0x21A585, 0x21A685, 0x22A785,
    0x22A884, 0x23A983, 0x24AA83, 0x25AB82, 0x25AC82, 0x26AD81, 0x27AD81, 0x28AE80, 0x29AF7F,
    0x2AB07F, 0x2CB17E, 0x2DB27D, 0x2EB37C, 0x2FB47C, 0x31B57B, 0x32B67A, 0x34B679, 0x35B779,
    0x37B878, 0x38B977, 0x3ABA76, 0x3BBB75, 0x3DBC74, 0x3FBC73, 0x40BD72, 0x42BE71, 0x44BF70,
    0x46C06F, 0x48C16E, 0x4AC16D, 0x4CC26C, 0x4EC36B, 0x50C46A, 0x52C569, 0x54C568, 0x56C667,
    0x58C765, 0x5AC864, 0x5CC863, 0x5EC962, 0x60CA60, 0x63CB5F, 0x65CB5E, 0x67CC5C, 0x69CD5B,
    0x6CCD5A, 0x6ECE58, 0x70CF57, 0x73D056, 0x75D054, 0x77D153, 0x7AD151, 0x7CD250, 0x7FD34E,
    0x81D34D, 0x84D44B, 0x86D549, 0x89D548, 0x8BD646, 0x8ED645, 0x90D743, 0x93D741, 0x95D840,
    0x98D83E, 0x9BD93C, 0x9DD93B, 0xA0DA39, 0xA2DA37, 0xA5DB36, 0xA8DB34, 0xAADC32, 0xADDC30,
    0xB0DD2F, 0xB2DD2D, 0xB5DE2B, 0xB8DE29, 0xBADE28, 0xBDDF26, 0xC0DF25, 0xC2DF23, 0xC5E021,
    0xC8E020, 0xCAE11F, 0xCDE11D, 0xD0E11C, 0xD2E21B, 0xD5E21A, 0xD8E219, 0xDAE319, 0xDDE318,
    0xDFE318, 0xE2E418, 0xE5E419, 0xE7E419, 0xEAE51A, 0xECE51B, 0xEFE51C, 0xF1E51D, 0xF4E61E,
    0xF6E620, 0xF8E621, 0xFBE723, 0xFDE725,
};

namespace {

__extension__ using u128 = unsigned __int128;

// An unsigned number of any size, 32 bits a word, least significant first, no leading zeros.
using BigNumber = std::vector<std::uint32_t>;

void Trim(BigNumber& n) {
    while (!n.empty() && n.back() == 0) n.pop_back();
}

BigNumber Multiply(const BigNumber& a, const BigNumber& b) {
    BigNumber product(a.size() + b.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::uint64_t t = std::uint64_t{a[i]} * b[j] + product[i + j] + carry;
            product[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        product[i + b.size()] = static_cast<std::uint32_t>(carry);
    }
    Trim(product);
    return product;
}

BigNumber Power(std::uint64_t base, unsigned exponent) {
    BigNumber result = {1};
    BigNumber square = {static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(base >> 32)};
    Trim(square);
    for (; exponent != 0; exponent >>= 1) {
        if ((exponent & 1) != 0) result = Multiply(result, square);
        if (exponent > 1) square = Multiply(square, square);
    }
    return result;
}

bool AtLeast(const BigNumber& a, const BigNumber& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i];
    return true;
}

constexpr unsigned kTwiceSteps = 510;  // 2 * 255: thresholds lie at odd multiples of 1/510

// Whether c^510 >= m^b (c, m >= 1), that is whether 255 ln c / ln m >= b / 2, exactly. Long
// double logarithms (within 2 units in the last place of values below 45) put each product within
// about 2e-15 of 510 ln c and b ln m, so a difference beyond 1e-13 settles it; closer ones (among
// them the true ties, c^510 = m^b) are settled in integers, with the common factor of the
// exponents taken out first.
bool ReachesHalfStep(std::uint64_t c, std::uint64_t m, unsigned b) {
    const long double d = kTwiceSteps * std::log(static_cast<long double>(c)) -
                          b * std::log(static_cast<long double>(m));
    if (d > 1e-13L) return true;
    if (d < -1e-13L) return false;
    const unsigned g = std::gcd(kTwiceSteps, b);
    return AtLeast(Power(c, kTwiceSteps / g), Power(m, b / g));
}

}  // namespace

PairMapScale::PairMapScale(std::uint64_t largest) : largest_(std::max<std::uint64_t>(largest, 1)) {
    threshold_[0] = 1;
    const long double logLargest = std::log(static_cast<long double>(largest_));
    for (unsigned k = 1; k < threshold_.size(); ++k) {
        const unsigned b = 2 * k - 1;
        // The estimate is off by a few counts at most (by many fewer below 2^40); the exact test
        // then walks to the smallest count that reaches the half step. Count m always does.
        const long double estimate = std::ceil(std::exp(logLargest * b / kTwiceSteps));
        std::uint64_t t = estimate >= static_cast<long double>(largest_)
                              ? largest_
                              : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(estimate));
        while (t > 1 && ReachesHalfStep(t - 1, largest_, b)) --t;
        while (!ReachesHalfStep(t, largest_, b)) ++t;
        threshold_[k] = t;
    }
}

int PairMapScale::Index(std::uint64_t count) const {
    // Thresholds never fall as k rises: the index is the last k whose threshold the count reaches.
    const auto* const reached = std::upper_bound(threshold_.begin() + 1, threshold_.end(), count);
    return static_cast<int>(reached - threshold_.begin()) - 1;
}

int PairMapIndexLiterally(std::uint64_t count, std::uint64_t largest) {
    if (largest <= 1) return 255;
    return static_cast<int>(std::lround(255.0 * std::log(static_cast<double>(count)) /
                                        std::log(static_cast<double>(largest))));
}

std::vector<std::uint64_t> DensePairs(const TableCounts& pairs) {
    std::vector<std::uint64_t> dense(kPairMapCells, 0);
    pairs.ForEach([&](std::uint32_t i, std::uint64_t n) { dense[i] = n; });
    return dense;
}

std::uint64_t LargestPairCount(std::span<const std::vector<std::uint64_t>> maps) {
    std::uint64_t largest = 0;
    for (const std::vector<std::uint64_t>& map : maps)
        if (!map.empty()) largest = std::max(largest, *std::max_element(map.begin(), map.end()));
    return largest;
}

std::vector<TColor> PairMapColours(std::span<const std::uint64_t> pairs,
                                   const PairMapScale& scale) {
    std::vector<TColor> colours(kPairMapCells, kPairMapZero);
    const std::size_t n = std::min(pairs.size(), kPairMapCells);
    for (std::size_t i = 0; i < n; ++i) colours[i] = scale.Colour(pairs[i]);
    return colours;
}

namespace {

// The table's positions, or std::overflow_error.
std::uint64_t Positions(std::span<const std::uint64_t> counts) {
    std::uint64_t sum = 0;
    for (const std::uint64_t n : counts)
        if (__builtin_add_overflow(sum, n, &sum))
            throw std::overflow_error("counts add up to more than 2^64 - 1");
    return sum;
}

// |na tb - nb ta|: the difference of the shares times ta tb, which is the same for every cell.
u128 ScaledDifference(std::uint64_t na, std::uint64_t ta, std::uint64_t nb, std::uint64_t tb) {
    const u128 x = u128{na} * tb;
    const u128 y = u128{nb} * ta;
    return x > y ? x - y : y - x;
}

}  // namespace

int ShareOrder(std::uint64_t na, std::uint64_t ta, std::uint64_t nb, std::uint64_t tb) {
    // A table of no positions has no counts either: its shares are 0.
    if (ta == 0 || tb == 0) {
        const bool aShare = ta != 0 && na != 0;
        const bool bShare = tb != 0 && nb != 0;
        return aShare == bShare ? 0 : (aShare ? -1 : 1);
    }
    const u128 x = u128{na} * tb;
    const u128 y = u128{nb} * ta;
    return x > y ? -1 : (x < y ? 1 : 0);
}

TColor DiffLevelColour(TColor hue, int level) {
    // From about a tenth of the hue at level 1 up to the hue itself at 255.
    const int l = std::clamp(level, 1, 255);
    const auto channel = [&](int shift) {
        const auto full = static_cast<int>((hue >> shift) & 0xFF);
        return static_cast<TColor>((full * (l + 24) + 139) / 279) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

std::vector<TColor> PairDiffColours(std::span<const std::uint64_t> a,
                                    std::span<const std::uint64_t> b) {
    const std::size_t n = std::min({a.size(), b.size(), kPairMapCells});
    const std::uint64_t ta = Positions(a);
    const std::uint64_t tb = Positions(b);
    std::vector<TColor> colours(kPairMapCells, kPairMapZero);
    if (ta == 0 || tb == 0) {
        // One side has no shares: the other's are the whole difference.
        const std::span<const std::uint64_t> side = ta == 0 ? b : a;
        const std::uint64_t total = ta == 0 ? tb : ta;
        if (total == 0) return colours;
        const std::uint64_t largest =
            *std::max_element(side.begin(), side.begin() + static_cast<std::ptrdiff_t>(n));
        for (std::size_t i = 0; i < n; ++i) {
            if (side[i] == 0) continue;
            const long double r = static_cast<long double>(side[i]) / largest;
            colours[i] = DiffLevelColour(ta == 0 ? kSecondMoreHue : kFirstMoreHue,
                                         static_cast<int>(std::lround(255 * r)));
        }
        return colours;
    }
    u128 largest = 0;
    for (std::size_t i = 0; i < n; ++i)
        largest = std::max(largest, ScaledDifference(a[i], ta, b[i], tb));
    for (std::size_t i = 0; i < n; ++i) {
        const int order = ShareOrder(a[i], ta, b[i], tb);
        if (order == 0) continue;
        const long double r = static_cast<long double>(ScaledDifference(a[i], ta, b[i], tb)) /
                              static_cast<long double>(largest);
        colours[i] = DiffLevelColour(order < 0 ? kFirstMoreHue : kSecondMoreHue,
                                     static_cast<int>(std::lround(255 * r)));
    }
    return colours;
}

void PaintPairMap(TBitmap& bitmap, int left, int top, int cell, std::span<const TColor> colours) {
    const std::size_t n = std::min(colours.size(), kPairMapCells);
    for (std::size_t i = 0; i < n; ++i) {
        const long long x0 = left + static_cast<long long>(i % kPairMapSide) * cell;
        const long long y0 = top + static_cast<long long>(i / kPairMapSide) * cell;
        for (long long y = std::max(0LL, y0); y < std::min<long long>(y0 + cell, bitmap.Height());
             ++y) {
            std::uint32_t* row = bitmap.Pixels() + y * bitmap.Width();
            const long long from = std::max(0LL, x0);
            const long long to = std::min<long long>(x0 + cell, bitmap.Width());
            if (from < to) std::fill(row + from, row + to, colours[i]);
        }
    }
}

void PairMapRgb(std::span<const TColor> colours, int cell, std::span<std::uint8_t> rgb) {
    const auto side = static_cast<std::size_t>(kPairMapSide) * static_cast<std::size_t>(cell);
    if (rgb.size() < side * side * 3 || colours.size() < kPairMapCells || cell < 1) return;
    for (std::size_t y = 0; y < side; ++y) {
        std::uint8_t* out = rgb.data() + y * side * 3;
        const TColor* rowColours = colours.data() + (y / cell) * kPairMapSide;
        for (std::size_t x = 0; x < side; ++x) {
            const TColor c = rowColours[x / cell];
            *out++ = static_cast<std::uint8_t>(c >> 16);
            *out++ = static_cast<std::uint8_t>(c >> 8);
            *out++ = static_cast<std::uint8_t>(c);
        }
    }
}

}  // namespace bytedist
