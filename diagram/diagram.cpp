#include "diagram/diagram.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace bytedist {
namespace {

// Coordinates are computed in long double and rely on its 64-bit significand (x87 extended
// precision): the product of two floats is exact there (ValueY), and so is the sum that ColumnOf
// reproduces in integers. With a narrower long double some bars would land one pixel off.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the drawing needs long double with a 64-bit significand (x87 extended precision)");

constexpr int kLeftMargin = 30;
constexpr int kRightMargin = 10;
constexpr int kTopMargin = 10;
constexpr int kBottomMargin = 20;
// The label ends this many pixels left of the left axis.
constexpr int kLabelGap = 3;

constexpr int kTripleBits = 24;
constexpr int kPairBits = 16;
constexpr int kByteBits = 8;

// Truncation toward zero of an extended-precision value to a pixel coordinate. A value whose
// truncation does not fit an int, and NaN, give INT_MIN, the processor's "integer indefinite"
// that a conversion with the invalid-operation fault masked produces; such a coordinate lies far
// outside any bitmap.
int TruncToPixel(long double v) {
    if (v > -2147483649.0L && v < 2147483648.0L) return static_cast<int>(v);
    return INT_MIN;
}

int SaturateToInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

struct Layout {
    int width;
    int height;
    int baseline;
    int plotW;
    int plotH;
    float yScale;
    int markStep;
};

Layout MakeLayout(const TBitmap& picture, int scale) {
    const PlotArea area = DiagramPlotArea(picture.Width(), picture.Height(), scale);
    Layout l{};
    l.width = picture.Width();
    l.height = picture.Height();
    l.baseline = area.baseline;
    l.plotW = area.plotW;
    l.plotH = area.plotH;
    l.yScale = area.yScale;
    l.markStep = scale >= 10 ? scale / 10 : 1;
    return l;
}

// The y of a value: trunc(H - (v * yScale + 20)) in extended precision. The product of two
// floats is exact there (48 significant bits of 64).
int ValueY(const Layout& l, long double v) {
    return TruncToPixel(static_cast<long double>(l.height) -
                        (v * static_cast<long double>(l.yScale) + kBottomMargin));
}

// xScale of a series of 2^bits entries: plotW * 2^-bits, exact in a float while |plotW| < 2^24.
float SeriesXScale(const Layout& l, int bits) {
    return static_cast<float>(l.plotW) / static_cast<float>(std::int64_t{1} << bits);
}

int LiteralX(std::size_t i, float xScale) {
    return TruncToPixel(static_cast<long double>(i) * xScale + kLeftMargin);
}

// Frame, numbered marks and grid lines, in grey over whatever the picture shows.
void DrawFrameAndScale(TCanvas& c, const Layout& l, int scale) {
    c.Pen.Color = clBlack;
    c.Brush.Color = clBlack;
    c.Pen.Width = 1;
    c.Pen.Color = clGray;
    c.Font.Color = clGray;

    const int right = l.width - kRightMargin;
    c.MoveTo(kLeftMargin, kTopMargin);
    c.LineTo(kLeftMargin, l.baseline);
    c.LineTo(right, l.baseline);
    c.LineTo(right, kTopMargin);

    // Bottom-up, each label before its grid line, so a higher label's box covers the part of a
    // lower one that it overlaps. A 64-bit counter cannot overflow on the way past the scale.
    for (std::int64_t n = 0; n <= scale; n += l.markStep) {
        const int y = ValueY(l, static_cast<long double>(n));
        const std::string label = std::to_string(n);
        const int th = TCanvas::TextHeight(label);
        const int tw = TCanvas::TextWidth(label);
        c.TextOut(kLeftMargin - tw - kLabelGap, SaturateToInt(std::int64_t{y} - th / 2), label);
        c.MoveTo(kLeftMargin, y);
        c.LineTo(right, y);
    }
}

// The red polyline through all 256 byte values, zeros included.
void DrawBytes(TCanvas& c, const Layout& l, ConstByteTable bytes) {
    const float xScale = SeriesXScale(l, kByteBits);
    c.MoveTo(kLeftMargin, l.baseline);
    c.Pen.Color = clRed;
    c.Pen.Width = 2;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        c.LineTo(LiteralX(i, xScale), ValueY(l, bytes[i]));
    }
}

// One bar per entry greater than 0, in index order.
void DrawBarsLiteral(TCanvas& c, const Layout& l, std::span<const float> table, int bits,
                     TColor color) {
    c.MoveTo(kLeftMargin, l.baseline);
    c.Pen.Color = color;
    c.Pen.Width = 2;
    const float xScale = SeriesXScale(l, bits);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const float v = table[i];
        if (v > 0) {
            const int x = LiteralX(i, xScale);
            const int y = ValueY(l, v);
            c.MoveTo(x, l.baseline);
            c.LineTo(x, y);
        }
    }
}

// The column of index i in a series of 2^bits entries: trunc(30 + i * plotW / 2^bits). The
// extended-precision sum of the literal drawing is exact (|numerator| < 2^48 while
// |plotW| < 2^24, which the bitmap's side limit guarantees), so this integer quotient, truncated
// toward zero like the conversion, is the same pixel.
std::int64_t ColumnOf(std::size_t i, int bits, int plotW) {
    const std::int64_t numerator =
        (std::int64_t{kLeftMargin} << bits) + static_cast<std::int64_t>(i) * plotW;
    // Division by 2^bits truncated toward zero, as a shift rather than a division instruction:
    // it is done for every listed entry.
    const std::int64_t rounding = numerator < 0 ? (std::int64_t{1} << bits) - 1 : 0;
    return (numerator + rounding) >> bits;
}

// The largest of the values greater than 0 in p[0 .. n), or +0 when there is none. NaN and
// values <= 0 never win: each step keeps acc unless v > acc.
float MaxPositive(const float* p, std::size_t n) {
    std::size_t i = 0;
    float acc = 0.0f;
#if defined(__SSE__)
    // _mm_max_ps(v, acc) is per lane v > acc ? v : acc, the same rule; four accumulators keep
    // the loads independent.
    __m128 a0 = _mm_setzero_ps();
    __m128 a1 = a0;
    __m128 a2 = a0;
    __m128 a3 = a0;
    for (; i + 16 <= n; i += 16) {
        a0 = _mm_max_ps(_mm_loadu_ps(p + i), a0);
        a1 = _mm_max_ps(_mm_loadu_ps(p + i + 4), a1);
        a2 = _mm_max_ps(_mm_loadu_ps(p + i + 8), a2);
        a3 = _mm_max_ps(_mm_loadu_ps(p + i + 12), a3);
    }
    a0 = _mm_max_ps(_mm_max_ps(a0, a1), _mm_max_ps(a2, a3));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, a0);
    for (float v : lanes) acc = v > acc ? v : acc;
#endif
    for (; i < n; ++i) acc = p[i] > acc ? p[i] : acc;
    return acc;
}

// Notes, per column, the first entry with the largest value above 0.
class PeakTracker {
public:
    // out: one element per column from x = 30 on; null records nothing.
    explicit PeakTracker(std::vector<ColumnPeak>* out) : out_(out) {}

    void Start(std::int64_t x) {
        x_ = x;
        best_ = {};
    }
    void Add(std::uint32_t i, float v) {
        if (out_ != nullptr && v > best_.value) best_ = {i, v};
    }
    // The column's maximum m > 0 is known: its entry is the first of [begin, end) equal to it.
    void SetMaximum(const float* table, std::size_t begin, std::size_t end, float m) {
        if (out_ == nullptr || !(m > 0)) return;
        for (std::size_t i = begin; i < end; ++i) {
            if (table[i] == m) {
                best_ = {static_cast<std::uint32_t>(i), m};
                return;
            }
        }
    }
    void Flush() {
        if (out_ == nullptr || !(best_.value > 0)) return;
        const std::int64_t c = x_ - kLeftMargin;
        if (c >= 0 && c < static_cast<std::int64_t>(out_->size()))
            (*out_)[static_cast<std::size_t>(c)] = best_;
    }

private:
    std::vector<ColumnPeak>* out_;
    std::int64_t x_ = 0;
    ColumnPeak best_;
};

// Collects the entries of one pixel column and draws what their bars would paint together.
//
// Every bar starts at the baseline and the bars of one series share colour and pen, so only the
// union of a column's bars matters. Bars on the same side of the baseline nest (each covers the
// rows from its end to the baseline), and a bar that ends on the baseline lies inside every
// other one; so the union is the bar to the smallest y together with the bar to the largest y.
//
// With yScale >= 0 only one side occurs and ValueY never increases with v: v * yScale + 20 and
// the subtraction are each monotone under rounding, truncation is monotone, and an out-of-range
// result can only lie below INT_MIN (INT_MIN is what it gives), while NaN products arise only
// from v = +inf with yScale = 0, whose INT_MIN is again the smallest y. So the largest value
// alone gives the column's union, and a plain float maximum replaces the extended arithmetic.
// With yScale < 0 (pictures under 30 pixels high) a value too large for an int wraps to INT_MIN
// above the baseline while the others go below, so every value's y is taken.
class ColumnBars {
public:
    ColumnBars(TCanvas& canvas, const Layout& layout)
        : canvas_(canvas), layout_(layout), byMaximum_(layout.yScale >= 0) {}

    bool ByMaximum() const { return byMaximum_; }

    void Start(std::int64_t x) {
        x_ = static_cast<int>(x);
        max_ = 0.0f;
        any_ = false;
    }
    // Adds a value that is the maximum of some entries as MaxPositive gives it.
    void AddMaximum(float m) { max_ = m > max_ ? m : max_; }
    void Add(float v) {
        if (byMaximum_) {
            max_ = v > max_ ? v : max_;
        } else if (v > 0) {
            const int y = ValueY(layout_, v);
            yMin_ = any_ ? std::min(yMin_, y) : y;
            yMax_ = any_ ? std::max(yMax_, y) : y;
            any_ = true;
        }
    }
    void Flush() {
        if (byMaximum_) {
            if (max_ > 0) Bar(MaximumY());
        } else if (any_) {
            Bar(yMin_);
            if (yMax_ != yMin_) Bar(yMax_);
        }
    }

private:
    void Bar(int y) { canvas_.VerticalLine(x_, layout_.baseline, y); }
    // The y of the column's maximum. The columns of a file with few counts share a few values,
    // and the last one's y is kept rather than computed again.
    int MaximumY() {
        if (!(std::bit_cast<std::uint32_t>(max_) == lastBits_ && haveLast_)) {
            lastBits_ = std::bit_cast<std::uint32_t>(max_);
            lastY_ = ValueY(layout_, max_);
            haveLast_ = true;
        }
        return lastY_;
    }

    TCanvas& canvas_;
    const Layout& layout_;
    const bool byMaximum_;
    int x_ = 0;
    float max_ = 0.0f;
    bool any_ = false;
    int yMin_ = 0;
    int yMax_ = 0;
    bool haveLast_ = false;
    std::uint32_t lastBits_ = 0;
    int lastY_ = 0;
};

// m where keep holds, else +0: by a mask rather than a branch, which would be mispredicted at
// every change of column.
float KeptOrZero(float m, bool keep) {
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(keep);
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(m) & mask);
}

// The bars of listed entries (ascending indices below 2^bits), column by column; value(k) is the
// value of the k-th of them.
template <class Value>
void DrawListedBars(ColumnBars& column, PeakTracker& peak, const Layout& l, int bits,
                    std::span<const std::uint32_t> listed, Value&& value) {
    const std::size_t n = listed.size();
    if (n == 0) return;
    if (column.ByMaximum() && l.plotW > 0) {
        // Each column's maximum and the first entry that has it, without a branch per entry (the
        // end of a column is as hard to foresee as the number of entries in it): every entry
        // leaves the maximum so far in its column's slot, starting from +0 at a new column. Then
        // the columns are drawn left to right, as one by one. Entries below 2^bits land in
        // columns 30 to 30 + plotW - 1.
        const auto columns = static_cast<std::size_t>(l.plotW);
        std::vector<float> most(columns, 0.0f);
        std::vector<std::uint32_t> first(columns, 0);
        std::int64_t previous = -1;
        float m = 0.0f;
        std::uint32_t e = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t i = listed[k];
            const std::int64_t c = ColumnOf(i, bits, l.plotW) - kLeftMargin;
            const float v = value(k);
            m = KeptOrZero(m, c == previous);
            const bool wins = v > m;  // NaN and values <= m never win
            m = wins ? v : m;
            e = wins ? i : e;
            most[static_cast<std::size_t>(c)] = m;
            first[static_cast<std::size_t>(c)] = e;
            previous = c;
        }
        for (std::size_t c = 0; c < columns; ++c) {
            if (!(most[c] > 0)) continue;
            const auto x = static_cast<std::int64_t>(c) + kLeftMargin;
            column.Start(x);
            column.AddMaximum(most[c]);
            column.Flush();
            peak.Start(x);
            peak.Add(first[c], most[c]);
            peak.Flush();
        }
        return;
    }
    std::size_t k = 0;
    while (k < n) {
        // The column's entries follow each other in the list. Each one's column is computed (a
        // multiplication): with a few entries a column, that is cheaper than dividing for the
        // column's end.
        const std::int64_t x = ColumnOf(listed[k], bits, l.plotW);
        column.Start(x);
        peak.Start(x);
        do {
            const float v = value(k);
            column.Add(v);
            peak.Add(listed[k], v);
            ++k;
        } while (k < n && ColumnOf(listed[k], bits, l.plotW) == x);
        column.Flush();
        peak.Flush();
    }
}

// The listed entries of the table whole (indices past it are left out: there should be none).
// A table of mutable entries is being cleared: each entry is set to +0.0 once it is read.
template <class Value>
void DrawTableListedBars(ColumnBars& column, PeakTracker& peak, const Layout& l,
                         std::span<Value> table, int bits, std::span<const std::uint32_t> listed) {
    listed = listed.first(static_cast<std::size_t>(
        std::lower_bound(listed.begin(), listed.end(), table.size()) - listed.begin()));
    Value* values = table.data();
    const std::size_t n = listed.size();
    constexpr std::size_t kAhead = 64;  // the entries lie scattered: overlap their misses
    DrawListedBars(column, peak, l, bits, listed, [&](std::size_t k) {
        if (k + kAhead < n) __builtin_prefetch(values + listed[k + kAhead]);
        const std::uint32_t i = listed[k];
        const float v = values[i];
        if constexpr (!std::is_const_v<Value>) values[i] = 0.0f;
        return v;
    });
}

// The bars of the whole table, one run of equal columns at a time; the column never decreases
// (or, for a negative plotW, never increases) with the index, so each run is found by bisection.
void DrawScannedBars(ColumnBars& column, PeakTracker& peak, const Layout& l,
                     std::span<const float> table, int bits) {
    const std::size_t n = table.size();
    for (std::size_t begin = 0; begin < n;) {
        const std::int64_t x = ColumnOf(begin, bits, l.plotW);
        std::size_t lo = begin + 1;
        std::size_t hi = n;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (ColumnOf(mid, bits, l.plotW) == x) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        const std::size_t end = lo;
        column.Start(x);
        peak.Start(x);
        if (column.ByMaximum()) {
            const float m = MaxPositive(table.data() + begin, end - begin);
            column.AddMaximum(m);
            peak.SetMaximum(table.data(), begin, end, m);
        } else {
            for (std::size_t i = begin; i < end; ++i) {
                column.Add(table[i]);
                peak.Add(static_cast<std::uint32_t>(i), table[i]);
            }
        }
        column.Flush();
        peak.Flush();
        begin = end;
    }
}

// Where the drawing finds the values of one series: the entries a table's touch record lists, or
// the whole table when it records everything (its entries set to +0.0 as they are read, for a
// table being cleared); or a list of shares of its own.
template <class Value>
struct TableSeries {
    std::span<Value> table;
    const TouchRecord* touched = nullptr;
};
using SeriesValues =
    std::variant<TableSeries<const float>, TableSeries<float>, const ListedShares*>;

// Draws the same pixels as DrawBarsLiteral, one bar (two at most) per pixel column. Entries
// outside the touch record, or not listed, are +0 and draw nothing, so only the others are
// visited.
void DrawBarsFast(TCanvas& c, const Layout& l, const SeriesValues& series, int bits, TColor color,
                  std::vector<ColumnPeak>* peaks) {
    c.MoveTo(kLeftMargin, l.baseline);
    c.Pen.Color = color;
    c.Pen.Width = 2;
    ColumnBars column(c, l);
    PeakTracker peak(peaks);
    const auto drawListed = [&](const ListedShares* shares) {
        const ListedShares& listed = *shares;
        const std::size_t entries = std::size_t{1} << bits;
        const auto n = static_cast<std::size_t>(
            std::lower_bound(listed.index.begin(), listed.index.end(), entries) -
            listed.index.begin());
        DrawListedBars(column, peak, l, bits, std::span(listed.index).first(n),
                       [&](std::size_t k) { return listed.value[k]; });
    };
    const auto drawTable = [&](const auto& values) {
        if (values.touched->All()) {
            DrawScannedBars(column, peak, l, std::span<const float>(values.table), bits);
        } else {
            DrawTableListedBars(column, peak, l, values.table, bits, values.touched->Listed());
        }
    };
    std::visit(
        [&](const auto& values) {
            if constexpr (std::is_same_v<std::decay_t<decltype(values)>, const ListedShares*>) {
                drawListed(values);
            } else {
                drawTable(values);
            }
        },
        series);
}

// The tallest byte of each column among ColumnEntries.
void FindBytePeaks(const Layout& l, ConstByteTable bytes, std::vector<ColumnPeak>& out) {
    for (std::size_t c = 0; c < out.size(); ++c) {
        const EntryRange range =
            ColumnEntries(l.width, kByteBits, kLeftMargin + static_cast<int>(c));
        ColumnPeak best{range.first, bytes[range.first]};
        for (std::uint32_t i = range.first + 1; i <= range.last; ++i)
            if (bytes[i] > best.value) best = {i, bytes[i]};
        out[c] = best;
    }
}

}  // namespace

PlotArea DiagramPlotArea(int width, int height, int scale) {
    PlotArea area;
    area.left = kLeftMargin;
    area.top = kTopMargin;
    area.baseline = height - kBottomMargin;
    area.plotW = width - kLeftMargin - kRightMargin;
    area.plotH = height - kTopMargin - kBottomMargin;
    // Both operands are small integers held exactly, so the one float division is the correctly
    // rounded quotient.
    area.yScale = static_cast<float>(area.plotH) / static_cast<float>(scale);
    return area;
}

EntryRange ColumnEntries(int width, int bits, int x) {
    const std::int64_t plotW = std::int64_t{width} - kLeftMargin - kRightMargin;
    if (plotW <= 0) return {};
    const std::int64_t n = std::int64_t{1} << bits;
    const std::int64_t c = std::clamp<std::int64_t>(std::int64_t{x} - kLeftMargin, 0, plotW - 1);
    // Entry i lands in column c exactly when c * n <= i * plotW < (c + 1) * n.
    const std::int64_t first = (c * n + plotW - 1) / plotW;
    const std::int64_t last = ((c + 1) * n + plotW - 1) / plotW - 1;
    return {static_cast<std::uint32_t>(std::min(first, last)), static_cast<std::uint32_t>(last)};
}

namespace {

void Draw(ConstByteTable bytes, const SeriesValues& triples, const SeriesValues& pairs,
          TBitmap& picture, int scale, ColumnPeaks* peaks) {
    const Layout l = MakeLayout(picture, scale);
    TCanvas& c = picture.Canvas();
    if (peaks != nullptr) {
        const auto columns = static_cast<std::size_t>(std::max(l.plotW, 0));
        peaks->bytes.assign(columns, {});
        peaks->pairs.assign(columns, {});
        peaks->triples.assign(columns, {});
        FindBytePeaks(l, bytes, peaks->bytes);
    }
    DrawFrameAndScale(c, l, scale);
    DrawBarsFast(c, l, triples, kTripleBits, clYellow,
                 peaks != nullptr ? &peaks->triples : nullptr);
    DrawBarsFast(c, l, pairs, kPairBits, clMaroon, peaks != nullptr ? &peaks->pairs : nullptr);
    DrawBytes(c, l, bytes);
}

}  // namespace

void DrawDiagram(const PercentTables& tables, TBitmap& picture, int scale, ColumnPeaks* peaks) {
    const TableSeries<const float> triples{tables.TriplePercent(), &tables.TripleTouched()};
    const TableSeries<const float> pairs{tables.PairPercent(), &tables.PairTouched()};
    Draw(tables.BytePercent(), triples, pairs, picture, scale, peaks);
}

void DrawDiagramAndClear(PercentTables& tables, TBitmap& picture, int scale, ColumnPeaks* peaks) {
    // The listed entries are set to +0.0 as they are drawn.
    const TableSeries<float> triples{tables.TriplePercent(), &tables.TripleTouched()};
    const TableSeries<float> pairs{tables.PairPercent(), &tables.PairTouched()};
    Draw(tables.BytePercent(), triples, pairs, picture, scale, peaks);
    ClearTablesListedZero(tables);
}

void DrawDiagram(const FileShares& shares, TBitmap& picture, int scale, ColumnPeaks* peaks) {
    const SeriesValues triples = &shares.triples;
    const SeriesValues pairs = &shares.pairs;
    Draw(ConstByteTable(shares.bytes), triples, pairs, picture, scale, peaks);
}

void DrawDiagramLiteral(ConstByteTable BytePercent, ConstPairTable PairPercent,
                        ConstTripleTable TriplePercent, TBitmap& picture, int scale) {
    const Layout l = MakeLayout(picture, scale);
    TCanvas& c = picture.Canvas();
    DrawFrameAndScale(c, l, scale);
    DrawBarsLiteral(c, l, TriplePercent, kTripleBits, clYellow);
    DrawBarsLiteral(c, l, PairPercent, kPairBits, clMaroon);
    DrawBytes(c, l, BytePercent);
}

}  // namespace bytedist
