#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "diagram/canvas.h"
#include "diagram/diagram.h"
#include "stats/tables.h"

namespace bytedist {
namespace {

// One set of tables for the whole suite: they are 64 MiB.
class Drawing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tables_ = std::make_unique<PercentTables>(); }
    static void TearDownTestSuite() { tables_.reset(); }

    void SetUp() override { Zero(); }

    // Every entry +0 and recorded as such.
    static void Zero() {
        std::ranges::fill(tables_->BytePercent(), 0.0f);
        std::ranges::fill(tables_->PairPercent(), 0.0f);
        std::ranges::fill(tables_->TriplePercent(), 0.0f);
        tables_->PairTouched().Reset();
        tables_->TripleTouched().Reset();
    }
    static void MarkAll() {
        tables_->PairTouched().MarkAll();
        tables_->TripleTouched().MarkAll();
    }

    // A black picture with the current tables drawn on it by the fast path.
    static void Draw(TBitmap& picture, int w, int h, int scale) {
        picture.SetSize(w, h);
        DrawDiagram(*tables_, picture, scale);
    }
    static void DrawLiteral(TBitmap& picture, int w, int h, int scale) {
        picture.SetSize(w, h);
        DrawDiagramLiteral(tables_->BytePercent(), tables_->PairPercent(), tables_->TriplePercent(),
                           picture, scale);
    }

    static inline std::unique_ptr<PercentTables> tables_;
};

// Columns holding the colour in one row, or in any row when row < 0.
std::vector<int> ColumnsWith(const TBitmap& b, TColor color, int row = -1) {
    std::vector<int> xs;
    for (int x = 0; x < b.Width(); ++x) {
        for (int y = row < 0 ? 0 : row; y < (row < 0 ? b.Height() : row + 1); ++y) {
            if (b.Pixel(x, y) == color) {
                xs.push_back(x);
                break;
            }
        }
    }
    return xs;
}

std::vector<int> RowsWith(const TBitmap& b, TColor color, int column) {
    std::vector<int> ys;
    for (int y = 0; y < b.Height(); ++y) {
        if (b.Pixel(column, y) == color) ys.push_back(y);
    }
    return ys;
}

constexpr int kW = 969;
constexpr int kH = 449;
// Column 957 lies right of the byte polyline's end and left of the right axis, so on an empty
// diagram it shows exactly the grid lines.
constexpr int kGridProbe = 957;

// The shares of tables whose touch records list their entries, held apart from them.
FileShares ListedFrom(const PercentTables& t) {
    FileShares shares;
    std::ranges::copy(t.BytePercent(), shares.bytes.begin());
    const auto list = [](std::span<const float> table, const TouchRecord& touched,
                         ListedShares& out) {
        for (const std::uint32_t i : touched.Listed()) {
            out.index.push_back(i);
            out.value.push_back(table[i]);
        }
    };
    list(t.PairPercent(), t.PairTouched(), shares.pairs);
    list(t.TriplePercent(), t.TripleTouched(), shares.triples);
    return shares;
}

// Where an index of each series lands: a lone entry's bar (or the polyline's peak) occupies the
// 2-pixel block ending at its x. In a picture 8 pixels wide the plot width is negative, and an
// index whose column is trunc(-0.5) = 0 still shows in column 0.
TEST_F(Drawing, HorizontalPlacement) {
    struct Case {
        const char* series;
        std::size_t index;
        int x;
        int w = kW;
        int h = kH;
    };
    const Case cases[] = {
        {"byte", 0, 30},
        {"byte", 1, 33},
        {"byte", 2, 37},
        {"byte", 254, 951},
        {"byte", 255, 955},
        {"pair", 0, 30},
        {"pair", 32768, 494},
        {"pair", 65535, 958},
        {"triple", 0, 30},
        {"triple", 8388608, 494},
        {"triple", 16777215, 958},
        {"pair", 62464, 0, 8, 60},
        {"triple", 15990784, 0, 8, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.series) + " " + std::to_string(c.index));
        Zero();
        TColor color = clRed;
        const std::string series = c.series;
        if (series == "byte") {
            tables_->BytePercent()[c.index] = 100;
        } else if (series == "pair") {
            tables_->PairPercent()[c.index] = 100;
            const std::uint32_t i = static_cast<std::uint32_t>(c.index);
            tables_->PairTouched().Add({&i, 1});
            color = clMaroon;
        } else {
            tables_->TriplePercent()[c.index] = 100;
            const std::uint32_t i = static_cast<std::uint32_t>(c.index);
            tables_->TripleTouched().Add({&i, 1});
            color = clYellow;
        }
        TBitmap b;
        Draw(b, c.w, c.h, 100);
        // The value equals the scale, so it reaches the top mark's y = 9; the block reaches row 8.
        std::vector<int> block;
        for (int x : {c.x - 1, c.x}) {
            if (x >= 0) block.push_back(x);
        }
        EXPECT_EQ(ColumnsWith(b, color, 8), block);
        EXPECT_TRUE(ColumnsWith(b, color, 7).empty());
        // The same from the shares held apart from the tables.
        TBitmap apart;
        apart.SetSize(c.w, c.h);
        DrawDiagram(ListedFrom(*tables_), apart, 100);
        EXPECT_TRUE(std::ranges::equal(apart.Data(), b.Data()));
    }
}

TEST_F(Drawing, MarkRows) {
    struct Case {
        int scale;
        std::vector<int> rows;  // bottom-up
    };
    const Case cases[] = {
        {100, {429, 387, 345, 303, 261, 219, 177, 135, 93, 51, 9}},
        {9, {429, 382, 335, 289, 242, 196, 149, 103, 56, 9}},
        {1, {429, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        TBitmap b;
        Draw(b, kW, kH, c.scale);
        std::vector<int> rows = RowsWith(b, clGray, kGridProbe);
        std::reverse(rows.begin(), rows.end());
        EXPECT_EQ(rows, c.rows);
    }
}

// Which marks get a label and a grid line: each label is the decimal number, its box ending 3
// pixels left of the axis and centred on its grid line.
TEST_F(Drawing, MarksAndLabelsPerScale) {
    struct Case {
        int scale;
        int step;
    };
    for (const Case c : {Case{100, 10}, Case{90, 9}, Case{50, 5}, Case{10, 1}, Case{5, 1}}) {
        SCOPED_TRACE(c.scale);
        TBitmap b;
        Draw(b, kW, kH, c.scale);
        std::vector<int> rows = RowsWith(b, clGray, kGridProbe);
        std::reverse(rows.begin(), rows.end());
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.scale / c.step + 1));
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const std::string label = std::to_string(static_cast<int>(k) * c.step);
            TBitmap ref;
            // Columns 28 and 29 are left out: the red baseline starts at x = 29.
            ref.SetSize(28, 13);
            ref.Canvas().Brush.Color = clBlack;
            ref.Canvas().Font.Color = clGray;
            const int left = 27 - ref.Canvas().TextWidth(label);
            ref.Canvas().TextOut(left, 0, label);
            for (int y = 0; y < 13; ++y) {
                for (int x = 0; x < 28; ++x) {
                    ASSERT_EQ(b.Pixel(x, rows[k] - 6 + y), ref.Pixel(x, y))
                        << "label " << label << " at " << x << "," << y;
                }
            }
        }
    }
}

// Marks 3 pixels apart: labels are drawn bottom-up, so each label's box hides the part of the one
// below that it overlaps and the top label "10" shows whole.
TEST_F(Drawing, HigherLabelsCoverLowerOnes) {
    TBitmap b;
    Draw(b, 100, 60, 10);  // plotH = 30: marks at y = 40, 37, ..., 10
    TBitmap ref;
    ref.SetSize(28, 13);
    ref.Canvas().Brush.Color = clBlack;
    ref.Canvas().Font.Color = clGray;
    ref.Canvas().TextOut(15, 0, "10");
    for (int y = 0; y < 13; ++y) {
        for (int x = 0; x < 28; ++x) EXPECT_EQ(b.Pixel(x, 4 + y), ref.Pixel(x, y)) << x << "," << y;
    }
}

TEST_F(Drawing, EmptyDiagram) {
    TBitmap b;
    Draw(b, kW, kH, 100);
    // A 2-pixel red line along the baseline from x = 30 to 30 + floor(255 * 929 / 256) = 955.
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const bool red = (y == 428 || y == 429) && x >= 29 && x <= 955;
            EXPECT_EQ(b.Pixel(x, y) == clRed, red) << x << "," << y;
            EXPECT_NE(b.Pixel(x, y), clYellow);
            EXPECT_NE(b.Pixel(x, y), clMaroon);
        }
    }
    // The frame: left axis 10 .. 429 and right axis 10 .. 429 (its top end unpainted).
    EXPECT_EQ(RowsWith(b, clGray, 30).front(), 9);  // the top grid line crosses x = 30
    EXPECT_EQ(RowsWith(b, clGray, 959).size(), 429u - 11u + 1u);
}

// Values above the scale are not clamped: the bar and the polyline run off the top edge.
TEST_F(Drawing, ValueAboveTheScaleReachesTheTopEdge) {
    tables_->BytePercent()[128] = 150;
    const std::uint32_t triple = 4u << 16;
    tables_->TriplePercent()[triple] = 1000;
    tables_->TripleTouched().Add({&triple, 1});
    TBitmap b;
    Draw(b, kW, kH, 100);
    EXPECT_FALSE(ColumnsWith(b, clRed, 0).empty());
    EXPECT_EQ(ColumnsWith(b, clYellow, 0), (std::vector<int>{43, 44}));
}

// Random tables: positive values from tiny to far above the scale, with zeros, negative values,
// NaN and infinities among them. dense: every entry set; sparse: a few thousand.
void FillRandom(PercentTables& t, std::mt19937& rng, int scale, bool dense) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto value = [&](bool mostlyTiny) -> float {
        const std::uint32_t r = rng() % 4096;
        if (mostlyTiny && r > 8) return unit(rng) * 1e-4f;  // like real files' triples
        switch (r % 16) {
            case 0:
                return 0.0f;
            case 1:
                return -0.0f;
            case 2:
                return -unit(rng) * scale;
            case 3:
                return std::numeric_limits<float>::quiet_NaN();
            case 4:
                return r < 2048 ? std::numeric_limits<float>::infinity() : 3e38f;
            case 5:
                return std::numeric_limits<float>::denorm_min() * (1 + r);
            case 6:
                return scale * (1 + unit(rng) * 3);  // above the scale
            case 7:
                return static_cast<float>(scale);
            case 8:
                return unit(rng) * 1e-3f;
            default:
                return unit(rng) * scale;
        }
    };
    for (float& v : t.BytePercent()) v = value(false);
    if (dense) {
        for (float& v : t.PairPercent()) v = value(false);
        for (float& v : t.TriplePercent()) v = value(true);
        t.PairTouched().MarkAll();
        t.TripleTouched().MarkAll();
        return;
    }
    auto sprinkle = [&](std::span<float> table, TouchRecord& touched, std::size_t count) {
        std::vector<std::uint32_t> indices;
        for (std::size_t k = 0; k < count; ++k) {
            // Clustered indices put several entries into one column.
            const std::uint32_t base = rng() % table.size();
            for (std::uint32_t d = 0; d < 1 + rng() % 4 && base + d < table.size(); ++d) {
                indices.push_back(base + d);
            }
        }
        std::sort(indices.begin(), indices.end());
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
        for (std::uint32_t i : indices) table[i] = value(false);
        touched.Add(indices);
    };
    sprinkle(t.PairPercent(), t.PairTouched(), 700);
    sprinkle(t.TriplePercent(), t.TripleTouched(), 3000);
}

// The fast drawing paints exactly the pixels of the bar-by-bar reference, through the touch
// lists, through full scans and from shares held apart from the tables, for every scale of the
// list and pictures of every shape: plot sizes zero and negative included.
TEST_F(Drawing, FastEqualsLiteral) {
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{969, 449}, {40, 30},   {37, 25}, {12, 7}, {41, 31}, {300, 31},
                          {1501, 19}, {123, 457}, {8, 60},  {1, 1},  {0, 0}};
    const int scales[] = {100, 90, 80, 70, 60, 50, 40, 30, 20, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    enum Kind { kListed, kSparseScan, kDense };
    std::mt19937 rng(7);
    int denseCases = 0;
    int caseNo = 0;
    for (const Size size : sizes) {
        for (int rep = 0; rep < 7; ++rep, ++caseNo) {
            const int scale = scales[caseNo % std::size(scales)];
            // A few dense cases only: the reference then draws 16M bars.
            Kind kind = caseNo % 2 == 0 ? kSparseScan : kListed;
            if (rep == 0 && (size.w == 969 || size.w == 37 || size.w == 1501)) kind = kDense;
            SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h) + " scale " +
                         std::to_string(scale) + " kind " + std::to_string(kind));
            Zero();
            FillRandom(*tables_, rng, scale, kind == kDense);
            if (kind == kSparseScan) MarkAll();
            denseCases += kind == kDense;
            TBitmap fast;
            TBitmap literal;
            Draw(fast, size.w, size.h, scale);
            DrawLiteral(literal, size.w, size.h, scale);
            ASSERT_TRUE(std::ranges::equal(fast.Data(), literal.Data()));
            EXPECT_EQ(fast.Canvas().PenPos(), literal.Canvas().PenPos());
            if (kind == kListed) {
                TBitmap apart;
                apart.SetSize(size.w, size.h);
                DrawDiagram(ListedFrom(*tables_), apart, scale);
                ASSERT_TRUE(std::ranges::equal(apart.Data(), literal.Data()));
                EXPECT_EQ(apart.Canvas().PenPos(), literal.Canvas().PenPos());
            }
        }
    }
    EXPECT_EQ(denseCases, 3);
}

// Drawing and clearing at once gives the picture and peaks of drawing, and the tables of clearing
// after it: every entry +0.0 and nothing recorded; for listed tables, tables scanned whole and
// dense ones.
TEST_F(Drawing, DrawingAndClearingIsDrawingThenClearing) {
    enum Kind { kListed, kSparseScan, kDense };
    for (const Kind kind : {kListed, kSparseScan, kDense}) {
        SCOPED_TRACE(kind);
        const auto fill = [&] {
            std::mt19937 rng(17 + kind);
            Zero();
            FillRandom(*tables_, rng, 30, kind == kDense);
            if (kind == kSparseScan) MarkAll();
        };
        const auto peaksOf = [](const ColumnPeaks& p) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
            for (const auto* series : {&p.bytes, &p.pairs, &p.triples})
                for (const ColumnPeak& c : *series)
                    out.emplace_back(c.entry, std::bit_cast<std::uint32_t>(c.value));
            return out;
        };
        const auto cleared = [&] {
            const auto zero = [](std::span<const float> t) {
                return std::ranges::all_of(
                    t, [](float v) { return std::bit_cast<std::uint32_t>(v) == 0; });
            };
            return zero(tables_->BytePercent()) && zero(tables_->PairPercent()) &&
                   zero(tables_->TriplePercent()) && tables_->PairTouched().None() &&
                   tables_->TripleTouched().None();
        };
        TBitmap plain;
        TBitmap fused;
        ColumnPeaks plainPeaks;
        ColumnPeaks fusedPeaks;
        fill();
        plain.SetSize(700, 300);
        DrawDiagram(*tables_, plain, 30, &plainPeaks);
        ClearTables(*tables_);
        fill();
        fused.SetSize(700, 300);
        DrawDiagramAndClear(*tables_, fused, 30, &fusedPeaks);
        EXPECT_TRUE(cleared());
        EXPECT_TRUE(std::ranges::equal(plain.Data(), fused.Data()));
        EXPECT_EQ(peaksOf(plainPeaks), peaksOf(fusedPeaks));
    }
}

// Drawing over an earlier picture leaves the same pixels as the reference, and the picture only
// ever holds the diagram's five colours on black.
TEST_F(Drawing, OverlayKeepsToFiveColours) {
    std::mt19937 rng(11);
    TBitmap fast;
    TBitmap literal;
    fast.SetSize(kW, kH);
    literal.SetSize(kW, kH);
    for (int file = 0; file < 2; ++file) {
        Zero();
        FillRandom(*tables_, rng, 50, false);
        DrawDiagram(*tables_, fast, 50);
        DrawDiagramLiteral(tables_->BytePercent(), tables_->PairPercent(), tables_->TriplePercent(),
                           literal, 50);
    }
    EXPECT_TRUE(std::ranges::equal(fast.Data(), literal.Data()));
    const std::set<std::uint32_t> colours(fast.Data().begin(), fast.Data().end());
    const std::set<std::uint32_t> allowed = {clBlack, clGray, clYellow, clMaroon, clRed};
    EXPECT_TRUE(std::ranges::includes(allowed, colours));
    EXPECT_EQ(colours.size(), 5u);
}

// The column entries follow the drawing's own mapping x = trunc(30 + i * plotW / N): the entries
// at x, else the entry whose band holds x; and the peaks the drawing records are the first
// tallest positive entry of each column, with the pixels unchanged by recording them.
TEST_F(Drawing, ColumnPeaksNameTheTallestEntryOfEachColumn) {
    struct Case {
        int w, h, scale, kind;
    };
    enum { kSparseList, kSparseScan, kDense };
    const Case cases[] = {{969, 449, 100, kSparseList},
                          {296, 230, 50, kSparseScan},
                          {1501, 60, 9, kDense},
                          {41, 31, 100, kSparseList},
                          {300, 25, 10, kSparseScan}};
    std::mt19937 rng(5);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " kind " +
                     std::to_string(k.kind));
        const int plotW = k.w - 40;
        for (const int bits : {8, 16, 24}) {
            const std::int64_t n = std::int64_t{1} << bits;
            for (int c = 0; c < plotW; c += (bits == 24 ? 1 : 7)) {
                const EntryRange r = ColumnEntries(k.w, bits, 30 + c);
                const auto x = [&](std::int64_t i) { return 30 + i * plotW / n; };
                if (x(r.first) == 30 + c) {
                    EXPECT_TRUE(r.first == 0 || x(r.first - 1) < 30 + c);
                    EXPECT_EQ(x(r.last), 30 + c);
                    EXPECT_TRUE(r.last + 1 == n || x(r.last + 1) > 30 + c);
                } else {  // no entry at x: the band of the last entry before it
                    ASSERT_EQ(r.first, r.last);
                    EXPECT_LT(x(r.first), 30 + c);
                    EXPECT_GT(x(r.first + 1), 30 + c);
                }
            }
        }
        Zero();
        FillRandom(*tables_, rng, k.scale, k.kind == kDense);
        if (k.kind == kSparseScan) MarkAll();
        TBitmap plain;
        TBitmap recorded;
        Draw(plain, k.w, k.h, k.scale);
        recorded.SetSize(k.w, k.h);
        ColumnPeaks peaks;
        DrawDiagram(*tables_, recorded, k.scale, &peaks);
        EXPECT_TRUE(std::ranges::equal(plain.Data(), recorded.Data()));
        if (k.kind == kSparseList) {  // the same peaks from shares held apart
            TBitmap apart;
            apart.SetSize(k.w, k.h);
            ColumnPeaks apartPeaks;
            DrawDiagram(ListedFrom(*tables_), apart, k.scale, &apartPeaks);
            EXPECT_TRUE(std::ranges::equal(plain.Data(), apart.Data()));
            for (const auto& [got, want] : {std::pair{&apartPeaks.bytes, &peaks.bytes},
                                            std::pair{&apartPeaks.pairs, &peaks.pairs},
                                            std::pair{&apartPeaks.triples, &peaks.triples}}) {
                ASSERT_EQ(got->size(), want->size());
                for (std::size_t c = 0; c < got->size(); ++c) {
                    EXPECT_EQ((*got)[c].entry, (*want)[c].entry) << "column " << c;
                    EXPECT_EQ(std::bit_cast<std::uint32_t>((*got)[c].value),
                              std::bit_cast<std::uint32_t>((*want)[c].value))
                        << "column " << c;
                }
            }
        }

        const auto tallest = [&](std::span<const float> table, int bits, int c, bool anyValue) {
            const EntryRange r = ColumnEntries(k.w, bits, 30 + c);
            ColumnPeak best{anyValue ? r.first : 0, anyValue ? table[r.first] : 0.0f};
            for (std::uint32_t i = r.first; i <= r.last; ++i)
                if (table[i] > best.value) best = {i, table[i]};
            return best;
        };
        ASSERT_EQ(peaks.triples.size(), static_cast<std::size_t>(plotW));
        for (int c = 0; c < plotW; ++c) {
            const auto check = [&](const ColumnPeak& got, const ColumnPeak& want) {
                EXPECT_EQ(got.entry, want.entry) << "column " << c;
                EXPECT_EQ(std::bit_cast<std::uint32_t>(got.value),
                          std::bit_cast<std::uint32_t>(want.value))
                    << "column " << c;
            };
            const auto cc = static_cast<std::size_t>(c);
            check(peaks.bytes[cc], tallest(tables_->BytePercent(), 8, c, true));
            check(peaks.pairs[cc], tallest(tables_->PairPercent(), 16, c, false));
            check(peaks.triples[cc], tallest(tables_->TriplePercent(), 24, c, false));
        }
    }
}

}  // namespace
}  // namespace bytedist
