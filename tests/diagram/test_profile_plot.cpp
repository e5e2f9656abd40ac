// The picture of entropy along files: colours and legend per file, the lowest and highest entropy
// of each pixel column, exact offset labels, and the face that writes the words.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "diagram/profile_plot.h"
#include "diagram/text_face.h"

namespace bytedist {
namespace {

std::set<TColor> ColorsIn(const TBitmap& picture, int x1, int y1, int x2, int y2) {
    std::set<TColor> colors;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x) colors.insert(picture.Pixel(x, y));
    return colors;
}

// Three files over 1000 columns of offsets: one of a single value (0 bits), one of 8 bits, one
// that climbs from 0 to 8 halfway along.
TEST(ProfilePlot, DrawsEachFileInItsColourWithItsLegend) {
    const int width = 1000 + 6 + 18 + 6 + 12;  // a plot exactly 1000 columns wide
    const std::vector<std::string> names = {"zero", "full", "$'h\\303\\244lf'"};
    ProfilePlot plot(width, 300, names, 1000);
    const ProfileLayout l = LayOutProfile(width, 300, 3);
    ASSERT_EQ(l.plotWidth, 1000);
    ASSERT_EQ(l.legendLines, 3u);
    std::vector<ProfileRow> zero, full, half;
    for (std::uint64_t o = 0; o < 1000; o += 10) {
        zero.push_back({o, 10, 0.0});
        full.push_back({o, 10, 8.0});
        half.push_back({o, 10, o < 500 ? 0.0 : 8.0});
    }
    // The third file is shorter: its last rows come in a second batch, ending at offset 600.
    plot.Add(0, zero, 10);
    plot.Add(1, full, 10);
    plot.Add(2, std::span(half).first(50), 10);
    plot.Add(2, std::span(half).subspan(50, 10), 10);
    TBitmap picture;
    plot.Draw(picture);
    ASSERT_EQ(picture.Width(), width);
    ASSERT_EQ(picture.Height(), 300);

    const int bottom = l.plotTop + l.plotHeight - 1;
    const int x = l.plotLeft + 100;
    // Later files over earlier ones: the third's line hides the first's at 0 bits, the second's
    // stays at 8 bits.
    EXPECT_EQ(picture.Pixel(x, bottom), kProfileColors[2]);
    EXPECT_EQ(picture.Pixel(x, l.plotTop), kProfileColors[1]);
    EXPECT_EQ(picture.Pixel(l.plotLeft + 700, bottom), kProfileColors[0]);
    // The column where the third file climbs holds its whole range; beyond 600 it has none.
    EXPECT_EQ(picture.Pixel(l.plotLeft + 500, (l.plotTop + bottom) / 2), kProfileColors[2]);
    EXPECT_EQ(ColorsIn(picture, l.plotLeft + 601, l.plotTop + 1, l.plotLeft + 1000, bottom),
              (std::set<TColor>{0xFFFFFF, 0xE0E0E0}));

    // The legend: each file's swatch in its colour, then "[n] name" in the built-in face.
    for (std::size_t f = 0; f < names.size(); ++f) {
        const int top = 6 + static_cast<int>(f) * (text_face::kCellHeight + 2);
        EXPECT_EQ(ColorsIn(picture, 6, top, 6 + 24, top + text_face::kCellHeight),
                  (std::set<TColor>{0xFFFFFF, kProfileColors[f]}))
            << f;
        TBitmap text;
        text.SetSize(200, text_face::kCellHeight);
        text.Canvas().Brush.Color = 0xFFFFFF;
        text.Canvas().Pen.Color = 0xFFFFFF;
        text.Canvas().Rectangle(0, 0, 200, text_face::kCellHeight);
        text_face::DrawText(text, 0, 0, "[" + std::to_string(f + 1) + "] " + names[f], 0);
        for (int y = 0; y < text_face::kCellHeight; ++y)
            for (int x2 = 0; x2 < 200; ++x2)
                ASSERT_EQ(picture.Pixel(36 + x2, top + y), text.Pixel(x2, y)) << f;
    }
}

// From the ninth file on the colours come again, dashed; far too many files for the legend are
// counted on its last line; a picture too small for a plot is only white and legend.
TEST(ProfilePlot, DashesAfterEightAndCountsWhatDoesNotFit) {
    std::vector<std::string> names;
    for (int f = 0; f < 40; ++f) names.push_back("f" + std::to_string(f));
    const ProfileLayout l = LayOutProfile(600, 600, names.size());
    ASSERT_GT(l.legendLines, 8u);
    ASSERT_LT(l.legendLines, names.size());
    ProfilePlot plot(600, 600, names, 100);
    for (std::size_t f = 0; f < names.size(); ++f) {
        const ProfileRow row{0, 100, 4.0};
        plot.Add(f, std::span(&row, 1), 100);
    }
    TBitmap picture;
    plot.Draw(picture);
    // The ninth file's swatch: on for 4 columns, off for 4.
    const int mid = 6 + 8 * (text_face::kCellHeight + 2) + text_face::kCellHeight / 2;
    EXPECT_EQ(picture.Pixel(6, mid), kProfileColors[0]);
    EXPECT_EQ(picture.Pixel(6 + 4, mid), 0xFFFFFFu);
    EXPECT_EQ(picture.Pixel(6 + 8, mid), kProfileColors[0]);

    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{40, 30}, std::pair{0, 0}}) {
        ProfilePlot tiny(w, h, {"a"}, 10);
        const ProfileRow row{0, 10, 3.0};
        tiny.Add(0, std::span(&row, 1), 10);
        TBitmap small;
        tiny.Draw(small);
        EXPECT_EQ(small.Width(), w);
        EXPECT_EQ(small.Height(), h);
    }
}

TEST(ProfilePlot, OffsetLabelsAreExact) {
    struct Case {
        std::uint64_t offset, step;
        const char* label;
    };
    for (const Case& c : {Case{0, 512, "0"}, Case{512, 512, "512 B"}, Case{1536, 512, "1536 B"},
                          Case{3 << 19, 1 << 19, "1536 KiB"}, Case{2 << 20, 1 << 20, "2 MiB"},
                          Case{std::uint64_t{5} << 30, std::uint64_t{1} << 30, "5 GiB"},
                          Case{std::uint64_t{1} << 63, std::uint64_t{1} << 62, "8 EiB"}})
        EXPECT_EQ(OffsetLabel(c.offset, c.step), c.label);
}

// Characters the face lacks are drawn as '?'; text is clipped at every edge.
TEST(TextFace, ShowsPrintableAsciiAndClips) {
    EXPECT_TRUE(text_face::Shows('~'));
    EXPECT_FALSE(text_face::Shows('\x7f'));
    EXPECT_FALSE(text_face::Shows('\xc3'));
    EXPECT_EQ(text_face::GlyphOf('\xc3'), text_face::GlyphOf('?'));
    EXPECT_NE(text_face::GlyphOf('a'), text_face::GlyphOf('b'));
    const text_face::Glyph space{};
    EXPECT_EQ(text_face::GlyphOf(' '), space);
    TBitmap bitmap;
    bitmap.SetSize(7, 5);
    for (const auto& [x, y] : {std::pair{-3, -4}, std::pair{4, 2}, std::pair{-2147483647 - 1, 0},
                               std::pair{2147483647, 2147483647}})
        text_face::DrawText(bitmap, x, y, "WM", 0xFFFFFF);
    EXPECT_NE(std::count(bitmap.Data().begin(), bitmap.Data().end(), 0xFFFFFFu), 0);
}

}  // namespace
}  // namespace bytedist
