#include "stats/figures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <queue>
#include <span>
#include <stdexcept>

namespace bytedist {

namespace {

// Neumaier's compensated sum: the rounding error of each addition is carried along.
class Sum {
public:
    void Add(long double x) {
        const long double t = sum_ + x;
        if (std::fabs(sum_) >= std::fabs(x)) {
            carry_ += (sum_ - t) + x;
        } else {
            carry_ += (x - t) + sum_;
        }
        sum_ = t;
    }
    long double Value() const { return sum_ + carry_; }

private:
    long double sum_ = 0;
    long double carry_ = 0;
};

// Keeps the n best of what it is offered; `better(x, y)` says x ranks before y.
template <class T, class Better>
class Best {
public:
    Best(std::size_t n, Better better) : n_(n), better_(better), heap_(better) {}
    void Offer(const T& x) {
        if (n_ == 0) return;
        if (heap_.size() < n_) {
            heap_.push(x);
        } else if (better_(x, heap_.top())) {
            heap_.pop();
            heap_.push(x);
        }
    }
    // The worst kept so far once n are kept, else nothing: what does not rank before it need not
    // be offered.
    const T* Worst() const { return n_ != 0 && heap_.size() == n_ ? &heap_.top() : nullptr; }
    // Best first.
    std::vector<T> Take() {
        std::vector<T> out;
        while (!heap_.empty()) {
            out.push_back(heap_.top());
            heap_.pop();
        }
        std::reverse(out.begin(), out.end());
        return out;
    }

private:
    std::size_t n_;
    Better better_;
    std::priority_queue<T, std::vector<T>, Better> heap_;  // the worst kept on top
};

// What follows relies on a significand of 64 bits or more: every count and every number of
// positions is then exact in long double.
static_assert(std::numeric_limits<long double>::digits >= 64);

constexpr long double kLn2 = std::numbers::ln2_v<long double>;

// The part of the entropy of one entry of `count` among `positions`: (c / P) log2(P / c), never
// negative, so that the parts add up without cancellation. Written as log2 P - (1/P) sum c log2 c
// the entropy of a file of nearly one value is the small difference of two large numbers, and
// loses as many digits as it is small.
//
// c and P are exact, so P / c and, as the integer P - c is exact too, (P - c) / c carry one
// rounding each (u = 2^-64 relative). Where P / c >= 2, log2 of it is at least 1 and an error of
// u in its argument moves it by u / ln 2 at most. Where P / c < 2, log1p((P - c) / c) is used:
// its condition number x / ((1 + x) ln(1 + x)) is below 1, so the error stays near u however
// close c is to P, and a count of all positions gives exactly 0. Each part is thus within about
// 8u, and a compensated sum of parts that are never negative keeps that relative error.
long double EntropyPart(std::uint64_t count, std::uint64_t positions) {
    const auto c = static_cast<long double>(count);
    const auto p = static_cast<long double>(positions);
    const std::uint64_t rest = positions - count;
    const long double bits =
        rest < count ? std::log1pl(static_cast<long double>(rest) / c) / kLn2 : std::log2l(p / c);
    return c / p * bits;
}

// The entropy of the entries of one table, offered one by one. Most of 16M entries share a few
// small counts, so with `grouped` entries of a small count are only counted and their part is
// taken once per count: a logarithm per entry would cost more than the analysis itself.
class EntropyParts {
public:
    // positions: the sum of the counts that will be offered.
    EntropyParts(std::uint64_t positions, bool grouped) : positions_(positions) {
        if (grouped) entriesWithCount_.resize(kSmallCounts);
    }
    void Add(std::uint64_t count) {
        if (count < entriesWithCount_.size()) {
            ++entriesWithCount_[count];
        } else if (count != 0) {
            sum_.Add(EntropyPart(count, positions_));
        }
    }
    double Bits() {
        for (std::uint64_t c = 1; c < entriesWithCount_.size(); ++c) {
            if (entriesWithCount_[c] != 0) {
                sum_.Add(static_cast<long double>(entriesWithCount_[c]) *
                         EntropyPart(c, positions_));
            }
        }
        entriesWithCount_.clear();
        return static_cast<double>(sum_.Value());
    }

private:
    static constexpr std::uint64_t kSmallCounts = 1 << 16;

    std::uint64_t positions_;
    std::vector<std::uint64_t> entriesWithCount_;
    Sum sum_;
};

// Counts of blocks up to this many positions have their parts looked up: 512 KiB of them.
constexpr std::uint64_t kPartsLookedUp = std::uint64_t{1} << 16;

template <class Count>
double EntropyOfCounts(std::span<const Count> counts) {
    std::uint64_t positions = 0;
    for (const Count c : counts) {
        if (__builtin_add_overflow(positions, c, &positions))
            throw std::overflow_error("counts add up to more than 2^64 - 1");
    }
    // Grouping pays where there are more entries than small counts to go through.
    EntropyParts parts(positions, counts.size() > (std::size_t{1} << 16));
    for (const Count c : counts) parts.Add(c);
    return parts.Bits();
}

// How far the shares of one entry lie apart, ca of pa positions against cb of pb.
struct EntryApart {
    long double jsBits = 0;  // x log2(x / m) + y log2(y / m), m the mean of the shares x and y
    long double shift = 0;   // y - x
};

// With A = ca pb and B = cb pa (exact in 128 bits), x - y = (A - B) / (pa pb) and
// d = (x - y) / (x + y) = (A - B) / (A + B): the difference of the shares comes from an exact
// difference of integers, not from two nearly equal shares. With x = m (1 + d), y = m (1 - d):
//   x ln(x / m) + y ln(y / m) = m f(d),  f(d) = (1 + d) ln(1 + d) + (1 - d) ln(1 - d),
// which is never negative, so the entries' terms add up without cancellation. Where |d| <= 1/2,
// f(d) = 2 d atanh(d) + log1p(-d^2) with 2 atanh(d) = log1p(2d / (1 - d)), whose first part is
// at most 2.1 times f; beyond, the parts of f with u = 1 + d = 2A / (A + B) and
// v = 1 - d = 2B / (A + B) are at most 3.7 times f, and u and v are as exact as d. f moves by at
// most 2.1 times the relative error of d, so each term is within some 30u (u = 2^-64) of its
// value; equal shares give exactly 0.
class Apartness {
public:
    // pa, pb: the positions of the two tables.
    Apartness(std::uint64_t pa, std::uint64_t pb)
        : pa_(pa),
          pb_(pb),
          perProduct_(pa != 0 && pb != 0
                          ? 1 / (static_cast<long double>(pa) * static_cast<long double>(pb))
                          : 0) {}

    EntryApart operator()(std::uint64_t ca, std::uint64_t cb) const {
        EntryApart out;
        if (perProduct_ == 0) {  // a table without positions: no divergence, only its shares
            const long double x = pa_ == 0 ? 0 : static_cast<long double>(ca) / pa_;
            const long double y = pb_ == 0 ? 0 : static_cast<long double>(cb) / pb_;
            out.shift = y - x;
            return out;
        }
        __extension__ using u128 = unsigned __int128;
        const u128 a = u128{ca} * pb_;
        const u128 b = u128{cb} * pa_;
        if (a == b) return out;
        const auto gap = static_cast<long double>(a > b ? a - b : b - a);
        const long double both = static_cast<long double>(a) + static_cast<long double>(b);
        out.shift = (b > a ? gap : -gap) * perProduct_;
        const long double d = gap / both;
        long double f = 0;
        if (d <= 0.5L) {
            f = d * std::log1pl(2 * d / (1 - d)) + std::log1pl(-d * d);
        } else {
            const long double u = 2 * static_cast<long double>(a) / both;
            const long double v = 2 * static_cast<long double>(b) / both;
            if (u > 0) f += u * std::log(u);
            if (v > 0) f += v * std::log(v);
        }
        // m = (A + B) / (2 pa pb)
        out.jsBits = both * perProduct_ * f * kHalfPerLn2;
        return out;
    }

private:
    static constexpr long double kHalfPerLn2 = 1 / (2 * kLn2);

    std::uint64_t pa_;
    std::uint64_t pb_;
    long double perProduct_;  // 1 / (pa pb), or 0 where either is 0
};

// Visits every entry present in a or b once, index ascending, with both counts.
template <class Visit>
void ForUnion(const TableCounts& a, const TableCounts& b, Visit&& visit) {
    const std::span<const std::uint32_t> denseA = a.Dense32();
    const std::span<const std::uint32_t> denseB = b.Dense32();
    if (!denseA.empty() && denseA.size() == denseB.size()) {
        // Two large files' triples: one straight pass over both arrays.
        for (std::size_t i = 0; i < denseA.size(); ++i) {
            if ((denseA[i] | denseB[i]) != 0)
                visit(static_cast<std::uint32_t>(i), std::uint64_t{denseA[i]},
                      std::uint64_t{denseB[i]});
        }
        return;
    }
    TableCounts::Cursor x(a);
    TableCounts::Cursor y(b);
    while (x.Valid() || y.Valid()) {
        if (!y.Valid() || (x.Valid() && x.Index() < y.Index())) {
            visit(x.Index(), x.Count(), std::uint64_t{0});
            x.Advance();
        } else if (!x.Valid() || y.Index() < x.Index()) {
            visit(y.Index(), std::uint64_t{0}, y.Count());
            y.Advance();
        } else {
            visit(x.Index(), x.Count(), y.Count());
            x.Advance();
            y.Advance();
        }
    }
}

}  // namespace

TableFigures Figures(const TableCounts& counts, std::size_t top) {
    const auto better = [](const Entry& x, const Entry& y) {
        return x.count != y.count ? x.count > y.count : x.index < y.index;
    };
    Best<Entry, decltype(better)> best(top, better);
    TableFigures figures;
    figures.positions = counts.Positions();
    EntropyParts entropy(figures.positions, /*grouped=*/true);
    counts.ForEach([&](std::uint32_t i, std::uint64_t c) {
        ++figures.distinct;
        const Entry* worst = best.Worst();
        if (worst == nullptr || c >= worst->count) best.Offer({i, c});
        entropy.Add(c);
    });
    figures.top = best.Take();
    figures.entropyBits = entropy.Bits();
    return figures;
}

std::vector<Entry> TopEntries(const TableCounts& counts, std::size_t n) {
    return Figures(counts, n).top;
}

double EntropyBits(const TableCounts& counts) { return Figures(counts, 0).entropyBits; }

double EntropyBits(std::span<const std::uint64_t> counts) { return EntropyOfCounts(counts); }

double EntropyBits(std::span<const std::uint32_t> counts) { return EntropyOfCounts(counts); }

double MeanByte(const TableCounts& bytes) {
    if (bytes.Positions() == 0) return 0;
    __extension__ using u128 = unsigned __int128;
    u128 total = 0;  // below 2^72
    bytes.ForEach([&](std::uint32_t b, std::uint64_t c) { total += u128{b} * c; });
    return static_cast<double>(static_cast<long double>(total) /
                               static_cast<long double>(bytes.Positions()));
}

double ChiSquare(const TableCounts& bytes) {
    const std::uint64_t n = bytes.Positions();
    if (n == 0) return 0;
    // sum over all 256 values of (c - n/256)^2 / (n/256) = sum (256 c - n)^2 / (256 n); the
    // differences are exact integers.
    __extension__ using i128 = __int128;
    Sum sum;
    for (std::uint32_t b = 0; b < TableEntries(Table::kByte); ++b) {
        const i128 d = i128{256} * bytes.At(b) - i128{n};
        const auto x = static_cast<long double>(d);
        sum.Add(x * x);
    }
    return static_cast<double>(sum.Value() / (256.0L * static_cast<long double>(n)));
}

Divergence Compare(const TableCounts& a, const TableCounts& b, std::size_t top,
                   std::vector<Difference>* differences) {
    const std::uint64_t pa = a.Positions();
    const std::uint64_t pb = b.Positions();
    struct Ranked {
        Difference d;
        long double size;
    };
    const auto better = [](const Ranked& x, const Ranked& y) {
        return x.size != y.size ? x.size > y.size : x.d.index < y.d.index;
    };
    Best<Ranked, decltype(better)> best(differences != nullptr ? top : 0, better);
    // Two files of many distinct entries share a few small pairs of counts, so the terms of those
    // are computed once each: logarithms per entry would cost as much as the analysis.
    const Apartness apartness(pa, pb);
    constexpr std::uint64_t kCached = 64;
    std::vector<long double> cachedJs(kCached * kCached);
    std::vector<long double> cachedShift(kCached * kCached);
    for (std::uint64_t ca = 0; ca < kCached; ++ca) {
        for (std::uint64_t cb = 0; cb < kCached; ++cb) {
            const EntryApart apart = apartness(ca, cb);
            cachedJs[ca * kCached + cb] = apart.jsBits;
            cachedShift[ca * kCached + cb] = apart.shift;
        }
    }

    // Entries with small counts are only counted by their pair of counts here; their terms are
    // added once per pair of counts below.
    std::vector<std::uint64_t> entriesWithCounts(kCached * kCached);
    Sum js;
    Sum tv;
    ForUnion(a, b, [&](std::uint32_t i, std::uint64_t ca, std::uint64_t cb) {
        long double d = 0;
        if (ca < kCached && cb < kCached) {
            ++entriesWithCounts[ca * kCached + cb];
            d = cachedShift[ca * kCached + cb];
        } else {
            const EntryApart apart = apartness(ca, cb);
            js.Add(apart.jsBits);
            d = apart.shift;
            tv.Add(std::fabs(d));
        }
        if (differences == nullptr) return;
        const Ranked* worst = best.Worst();
        if (worst == nullptr || std::fabs(d) >= worst->size) {
            best.Offer({{i, ca, cb, static_cast<double>(d)}, std::fabs(d)});
        }
    });
    for (std::size_t k = 0; k < entriesWithCounts.size(); ++k) {
        if (entriesWithCounts[k] == 0) continue;
        const auto n = static_cast<long double>(entriesWithCounts[k]);
        js.Add(n * cachedJs[k]);
        tv.Add(n * std::fabs(cachedShift[k]));
    }
    if (differences != nullptr) {
        differences->clear();
        for (const Ranked& r : best.Take()) differences->push_back(r.d);
    }
    if (pa == 0 || pb == 0) return {};
    const long double jsBits = std::clamp(js.Value() / 2, 0.0L, 1.0L);
    const long double total = std::clamp(tv.Value() / 2, 0.0L, 1.0L);
    return {static_cast<double>(jsBits), static_cast<double>(total)};
}

std::vector<Difference> TopDifferences(const TableCounts& a, const TableCounts& b, std::size_t n) {
    std::vector<Difference> differences;
    Compare(a, b, n, &differences);
    return differences;
}

EntropyOfPositions::EntropyOfPositions(std::uint64_t positions) : positions_(positions) {
    const std::uint64_t most = std::min(positions, kPartsLookedUp);
    parts_.resize(static_cast<std::size_t>(most) + 1);
    for (std::uint64_t c = 1; c <= most; ++c) {
        // high is the part rounded to a double; the rest, below half a unit in its last place,
        // has at most the 11 further bits of a long double and so is a double too. Their sum in
        // long double gives the part back without rounding.
        const long double part = EntropyPart(c, positions);
        const auto high = static_cast<double>(part);
        parts_[c] = {high, static_cast<double>(part - high)};
    }
}

// The parts are never negative (parts_[0] is 0), so a plain long double sum of n of them is
// within (n - 1) 2^-64 of their sum, relative: for 256 byte values about 1e-17, far below a unit in
// the last place of the double returned. Four sums run side by side, so that the additions do not
// wait on each other. Where the positions are few enough for every count to have its part looked
// up (counts add up to the positions, so none exceeds them), the counts need no look first.
double EntropyOfPositions::operator()(std::span<const std::uint32_t> counts) const {
    if (counts.size() > kPartsLookedUp) return EntropyBits(counts);
    const std::size_t n = counts.size();
    const std::uint32_t* c = counts.data();
    const Split* parts = parts_.data();
    long double s0 = 0;
    long double s1 = 0;
    long double s2 = 0;
    long double s3 = 0;
    std::size_t i = 0;
    if (positions_ < parts_.size() || std::ranges::max(counts) < parts_.size()) {
        for (; i + 4 <= n; i += 4) {
            s0 += parts[c[i]].Whole();
            s1 += parts[c[i + 1]].Whole();
            s2 += parts[c[i + 2]].Whole();
            s3 += parts[c[i + 3]].Whole();
        }
    }
    for (; i < n; ++i)
        s0 += c[i] < parts_.size() ? parts[c[i]].Whole() : EntropyPart(c[i], positions_);
    return static_cast<double>((s0 + s1) + (s2 + s3));
}

}  // namespace bytedist
