// The pair map against the straight formulas, on fuzzed counts: a count's colour index equals
// round(255 ln c / ln m) wherever floating point can tell (not at a half within 1e-9), never
// falls as the count rises, and is 255 at the largest count; the difference map is black exactly
// where two shares are equal, takes the hue of the larger side elsewhere, grows no darker as the
// difference grows, is at full level where it is largest, and refuses tables whose counts add up
// to more than 2^64 - 1.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "diagram/pair_map.h"
#include "tests/fuzz/fuzz_support.h"

namespace bytedist::fuzz {
namespace {

__extension__ using u128 = unsigned __int128;

// Largest counts up to 2^46, a pair in a file of 64 TiB: above that, consecutive counts lie so
// close on the log scale that nearly every threshold is settled in big integers, which takes
// milliseconds a scale and would leave little time for anything else. The tests of the pair map
// hold the largest counts there are.
void CheckScale(FuzzedDataProvider& in) {
    const std::uint64_t m =
        in.ConsumeIntegral<std::uint64_t>() >> in.ConsumeIntegralInRange<unsigned>(18, 63);
    const PairMapScale scale(m);
    const std::uint64_t largest = std::max<std::uint64_t>(m, 1);
    Check(scale.Largest() == largest && scale.Index(largest) == 255, "the largest count is 255");
    std::vector<std::uint64_t> counts = {1, largest};
    for (int i = in.ConsumeIntegralInRange<int>(0, 16); i > 0; --i)
        counts.push_back(in.ConsumeIntegralInRange<std::uint64_t>(1, largest));
    std::sort(counts.begin(), counts.end());
    int previous = 0;
    for (const std::uint64_t c : counts) {
        const int index = scale.Index(c);
        Check(index >= previous && index <= 255, "a larger count never has a lower index");
        previous = index;
        if (largest == 1) continue;
        const double straight =
            255.0 * std::log(static_cast<double>(c)) / std::log(static_cast<double>(largest));
        if (std::abs(straight - std::floor(straight) - 0.5) < 1e-9) continue;
        Check(index == PairMapIndexLiterally(c, largest), "the index is the straight formula's");
    }
}

// The lowest level of `hue` that has `colour`, or 0 for none.
int LevelOf(TColor hue, TColor colour) {
    for (int level = 1; level <= 255; ++level)
        if (DiffLevelColour(hue, level) == colour) return level;
    return 0;
}

void CheckDifference(FuzzedDataProvider& in) {
    // Kept from input to input: new tables of this size cost more than the checks.
    static std::vector<std::uint64_t> a(kPairMapCells);
    static std::vector<std::uint64_t> b(kPairMapCells);
    std::fill(a.begin(), a.end(), 0);
    std::fill(b.begin(), b.end(), 0);
    // A few cells of either table, at fuzzed places, with counts of any size.
    for (int i = in.ConsumeIntegralInRange<int>(0, 24); i > 0; --i) {
        auto& table = in.ConsumeBool() ? a : b;
        const auto cell = in.ConsumeIntegral<std::uint16_t>();
        table[cell] = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint64_t>(0, 1000)
                                       : in.ConsumeIntegral<std::uint64_t>();
    }
    const auto sum = [](const std::vector<std::uint64_t>& t) {
        return std::accumulate(t.begin(), t.end(), u128{0});
    };
    const u128 sa = sum(a);
    const u128 sb = sum(b);
    const bool overflows = sa > UINT64_MAX || sb > UINT64_MAX;
    std::vector<TColor> colours;
    try {
        colours = PairDiffColours(a, b);
    } catch (const std::overflow_error&) {
        Check(overflows, "only counts that add up beyond 2^64 - 1 are refused");
        return;
    }
    Check(!overflows, "counts that add up beyond 2^64 - 1 are refused");
    const auto ta = static_cast<std::uint64_t>(sa);
    const auto tb = static_cast<std::uint64_t>(sb);
    // Each cell's difference times ta tb, or its count alone where the other table is empty.
    const auto difference = [&](std::size_t i) -> u128 {
        if (ta == 0 || tb == 0) return u128{a[i]} + b[i];
        const u128 x = u128{a[i]} * tb;
        const u128 y = u128{b[i]} * ta;
        return x > y ? x - y : y - x;
    };
    std::map<u128, int> lowest;  // the lowest level drawn for each difference
    for (std::size_t i = 0; i < kPairMapCells; ++i) {
        const int order = ShareOrder(a[i], ta, b[i], tb);
        if (order == 0) {
            Check(colours[i] == kPairMapZero, "equal shares are black");
            continue;
        }
        const int level = LevelOf(order < 0 ? kFirstMoreHue : kSecondMoreHue, colours[i]);
        Check(level != 0, "a difference takes the hue of the side whose share is larger");
        auto [it, added] = lowest.emplace(difference(i), level);
        if (!added) it->second = std::min(it->second, level);
    }
    int previous = 0;
    for (const auto& [d, level] : lowest) {
        Check(level >= previous, "a larger difference is never darker");
        previous = level;
    }
    if (!lowest.empty()) {
        const TColor hue = DiffLevelColour(kFirstMoreHue, 255);
        const TColor other = DiffLevelColour(kSecondMoreHue, 255);
        const u128 most = lowest.rbegin()->first;
        bool full = false;
        for (std::size_t i = 0; i < kPairMapCells; ++i)
            full = full || (difference(i) == most && (colours[i] == hue || colours[i] == other));
        Check(full, "the largest difference is drawn at the full level");
    }
}

}  // namespace
}  // namespace bytedist::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    bytedist::fuzz::CheckScale(in);
    bytedist::fuzz::CheckDifference(in);
    return 0;
}
