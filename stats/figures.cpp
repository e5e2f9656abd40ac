#include "stats/figures.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <span>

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

// x log2 x / positions-free form: the contribution c log2 c of one count.
long double CLog2C(std::uint64_t c) {
    return c == 0 ? 0.0L : static_cast<long double>(c) * std::log2l(c);
}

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
    // H = log2 P - (1/P) sum c log2 c. Most of 16M entries share a few small counts, so the
    // entries are first counted by their count and each small count's c log2 c taken once: a
    // logarithm per entry would cost more than the analysis itself.
    constexpr std::uint64_t kSmallCounts = 1 << 16;
    std::vector<std::uint64_t> entriesWithCount(kSmallCounts);
    Sum sum;
    std::uint64_t positions = 0;
    std::size_t distinct = 0;
    counts.ForEach([&](std::uint32_t i, std::uint64_t c) {
        positions += c;
        ++distinct;
        const Entry* worst = best.Worst();
        if (worst == nullptr || c >= worst->count) best.Offer({i, c});
        if (c < kSmallCounts) {
            ++entriesWithCount[c];
        } else {
            sum.Add(CLog2C(c));
        }
    });
    TableFigures figures;
    figures.positions = positions;
    figures.distinct = distinct;
    figures.top = best.Take();
    if (positions == 0) return figures;
    for (std::uint64_t c = 2; c < kSmallCounts; ++c) {  // 1 log2 1 = 0
        if (entriesWithCount[c] != 0) {
            sum.Add(static_cast<long double>(entriesWithCount[c]) * CLog2C(c));
        }
    }
    const auto p = static_cast<long double>(positions);
    figures.entropyBits = static_cast<double>(std::max(std::log2l(p) - sum.Value() / p, 0.0L));
    return figures;
}

std::vector<Entry> TopEntries(const TableCounts& counts, std::size_t n) {
    return Figures(counts, n).top;
}

double EntropyBits(const TableCounts& counts) { return Figures(counts, 0).entropyBits; }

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
    const auto pa = static_cast<long double>(a.Positions());
    const auto pb = static_cast<long double>(b.Positions());
    struct Ranked {
        Difference d;
        long double size;
    };
    const auto better = [](const Ranked& x, const Ranked& y) {
        return x.size != y.size ? x.size > y.size : x.d.index < y.d.index;
    };
    Best<Ranked, decltype(better)> best(differences != nullptr ? top : 0, better);
    // The Jensen-Shannon term of one entry, x log2(x/m) + y log2(y/m) with m their mean. Two
    // files of many distinct entries share a few small pairs of counts, so those terms are
    // computed once each: logarithms per entry would cost as much as the analysis.
    const auto jsTerm = [&](std::uint64_t ca, std::uint64_t cb) {
        const long double x = pa == 0 ? 0 : static_cast<long double>(ca) / pa;
        const long double y = pb == 0 ? 0 : static_cast<long double>(cb) / pb;
        const long double m = (x + y) / 2;
        long double term = 0;
        if (x > 0) term += x * std::log2l(x / m);
        if (y > 0) term += y * std::log2l(y / m);
        return term;
    };
    // The difference of the shares, b's minus a's.
    const auto shift = [&](std::uint64_t ca, std::uint64_t cb) {
        const long double x = pa == 0 ? 0 : static_cast<long double>(ca) / pa;
        const long double y = pb == 0 ? 0 : static_cast<long double>(cb) / pb;
        return y - x;
    };
    constexpr std::uint64_t kCached = 64;
    std::vector<long double> cachedJs(kCached * kCached);
    std::vector<long double> cachedShift(kCached * kCached);
    for (std::uint64_t ca = 0; ca < kCached; ++ca) {
        for (std::uint64_t cb = 0; cb < kCached; ++cb) {
            cachedJs[ca * kCached + cb] = jsTerm(ca, cb);
            cachedShift[ca * kCached + cb] = shift(ca, cb);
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
            js.Add(jsTerm(ca, cb));
            d = shift(ca, cb);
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

}  // namespace bytedist
