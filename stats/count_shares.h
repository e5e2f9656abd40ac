#pragma once
// Counts turned into shares, in one place. The share of an entry counted k times among N positions
// is, by default, the float accumulation: k float additions of PercentShare(N) to +0.0, each
// rounded to nearest even, as the literal loop leaves it. The analysis leaves that value
// (Accumulator), tables loaded from counts kept of a file hold it (LoadShares), and the readout
// shows it (AccumulatedPercent): cached, fresh and literal are one value, bit for bit, because all
// of them take it from here. The exact share is ExactPercentFloat(k, N), the float nearest to
// 100 * k / N.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "stats/accumulate.h"
#include "stats/counts.h"
#include "stats/share.h"
#include "stats/tables.h"

namespace bytedist {

// What the diagram draws: the float accumulation of the shares, as the tables have always held
// it, or each entry's exact share.
enum class SharesDrawn { kAccumulated, kExact };

// entry := entry + share, count times, as the literal loop would leave it: for entries that
// already hold the shares of earlier positions.

class Accumulator {
public:
    // reserve: the largest count expected, so that accumulating allocates nothing more.
    Accumulator(float share, std::uint64_t reserve) : share_(share), fromZero_(share) {
        fromZero_.Reserve(reserve);
    }
    float operator()(float start, std::uint64_t count) {
        return start == 0.0f ? fromZero_(count) : AddRepeated(start, share_, count);
    }
    // The same for a start of +0.0.
    float FromZero(std::uint64_t count) { return fromZero_(count); }
    // FromZero(k) for every k from 0 to count, as one array (count below the reserve).
    const float* FromZeroThrough(std::uint64_t count) { return fromZero_.Through(count); }

private:
    float share_;
    ZeroStartSums fromZero_;
};

// The share of an entry counted `count` times among `positions`: the float accumulation the
// analysis leaves in the tables, or the exact share.
class ShareOf {
public:
    ShareOf(std::uint64_t positions, SharesDrawn kind)
        : positions_(positions),
          exact_(kind == SharesDrawn::kExact),
          sums_(exact_ || positions == 0 ? 0.0f : PercentShare(positions)) {}

    float operator()(std::uint64_t count) {
        if (!exact_) return sums_(count);
        // Most entries share a few small counts: each of those is divided once (-1: not yet).
        if (count >= kRemembered) return ExactPercentFloat(count, positions_);
        if (count >= known_.size()) known_.resize(static_cast<std::size_t>(count) + 1, -1.0f);
        float& known = known_[static_cast<std::size_t>(count)];
        if (known < 0.0f) known = ExactPercentFloat(count, positions_);
        return known;
    }

private:
    static constexpr std::uint64_t kRemembered = 1 << 16;
    std::uint64_t positions_;
    bool exact_;
    ZeroStartSums sums_;
    std::vector<float> known_;
};

// The accumulated share of one count, without a table of sums: for a few values at a time.
float AccumulatedPercent(std::uint64_t count, std::uint64_t positions);

// Fills cleared tables with each counted entry's share of the given kind, and records every such
// entry as touched: for accumulated shares, what the analysis of a file with these counts leaves
// in them, so that the drawing of the result is the drawing of the analysis.
void LoadShares(PercentTables& tables, const FileCounts& counts, SharesDrawn kind);

// Only the values of LoadShares, over tables whose touch records already name every counted entry
// (the analysis's own): each entry the counts hold is replaced by its share; the others stay.
void WriteShares(PercentTables& tables, const FileCounts& counts, SharesDrawn kind);

}  // namespace bytedist
