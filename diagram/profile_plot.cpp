/*
 * Reduces rows of entropy to a lowest and highest value per file and pixel column, then paints
 * them as one line per file. The constructor fixes the layout, whose plot width sizes the columns;
 * Add and AddToColumn widen those ranges in whatever order the rows come, and Draw only reads
 * them, so it can run again after more rows. A picture too small for a plot has no columns: Add
 * then does nothing, and Draw stops after the legend.
 */
#include "diagram/profile_plot.h"

#include <algorithm>
#include <cmath>

#include "diagram/text_face.h"

namespace bytedist {

namespace {

// An offset times a plot width can pass 64 bits, so such products are taken in 128 before dividing
// by the axis length.
__extension__ using u128 = unsigned __int128;

constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kInk = 0x000000;                         // labels and legend
constexpr TColor kAxis = 0x606060;                        // the axes and ticks
constexpr TColor kGrid = 0xE0E0E0;                        // whole bits across the plot
constexpr int kMargin = 6;                                // around everything
constexpr int kLeftLabels = 2 * text_face::kAdvance + 6;  // "8" and the tick
constexpr int kBottomLabels = text_face::kCellHeight + 6;
constexpr int kLegendLine = text_face::kCellHeight + 2;
constexpr int kUnitLabel = text_face::kCellHeight + 1;
constexpr int kSwatch = 24;  // the sample of a file's line in the legend
constexpr int kDash = 4;     // columns on, then off, of a dashed line

bool Dashed(std::size_t file) { return file / kProfileColors.size() % 2 == 1; }
TColor ColorOf(std::size_t file) { return kProfileColors[file % kProfileColors.size()]; }

const char* const kPrefixes[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

}  // namespace

// The offset must be a multiple of the step, or the shift drops its remainder. With step 1024,
// offset 3072 gives "3 KiB"; with step 512, offset 1536 stays "1536 B". The prefix stops at 6,
// before a shift by 70 bits.
std::string OffsetLabel(std::uint64_t offset, std::uint64_t step) {
    if (offset == 0) return "0";
    int prefix = 0;
    while (prefix < 6 && step >= (std::uint64_t{1} << (10 * (prefix + 1)))) ++prefix;
    return std::to_string(offset >> (10 * prefix)) + " " + kPrefixes[prefix];
}

ProfileLayout LayOutProfile(int width, int height, std::size_t files) {
    ProfileLayout l;
    l.width = std::max(width, 0);
    l.height = std::max(height, 0);
    // The legend takes up to a third of the height; files that do not fit are counted.
    const int room = std::max(0, (l.height / 3 - kMargin) / kLegendLine);
    // For height 400 there is room for (133 - 6) / 15 = 8 lines. Ten files then get 7 named lines
    // and one that counts the other 3. With no room at all, the counting line is still given its
    // height.
    l.legendLines = std::min(files, static_cast<std::size_t>(room));
    const bool more = l.legendLines < files;
    if (more && l.legendLines > 0) --l.legendLines;  // the line that counts the rest
    const int legendHeight = static_cast<int>(l.legendLines + (more ? 1 : 0)) * kLegendLine;
    l.plotLeft = kMargin + kLeftLabels;
    // Room for the word "bits" above the label of 8, which is centred on the plot's top row.
    l.plotTop = kMargin + legendHeight + kUnitLabel + text_face::kCellHeight / 2 + 1;
    l.plotWidth = std::max(0, l.width - l.plotLeft - kMargin - 2 * text_face::kAdvance);
    l.plotHeight = std::max(0, l.height - l.plotTop - kMargin - kBottomLabels);
    // Both sides become 0 together, so testing the width alone is enough later. A single row could
    // not tell 0 bits from 8.
    if (l.plotWidth == 0 || l.plotHeight < 2) l.plotWidth = l.plotHeight = 0;
    return l;
}

// Relies on the members' declaration order: the layout reads the number of names before they are
// moved away, and the columns need both the layout and the stored names. The axis length is at
// least 1 because it is a divisor.
ProfilePlot::ProfilePlot(int width, int height, std::vector<std::string> names,
                         std::uint64_t axisLength, std::uint64_t axisStart)
    : layout_(LayOutProfile(width, height, names.size())),
      names_(std::move(names)),
      axisLength_(std::max<std::uint64_t>(axisLength, 1)),
      axisStart_(axisStart),
      columns_(names_.size(), std::vector<Column>(static_cast<std::size_t>(layout_.plotWidth))) {}

void ProfilePlot::Add(std::size_t file, std::span<const ProfileRow> rows, std::uint32_t step) {
    std::vector<Column>& columns = columns_.at(file);
    if (columns.empty()) return;
    const auto w = static_cast<u128>(columns.size());
    const auto column = [&](std::uint64_t offset) {
        // With 500 columns and an axis of 1000, offset 250 falls in column 125; offset 1000 would
        // give 500 and is held at 499.
        const auto c = static_cast<std::size_t>(std::min<u128>(offset * w / axisLength_, w - 1));
        return c;
    };
    for (const ProfileRow& row : rows) {
        const auto e = static_cast<float>(row.entropyBits);
        // At least 1, so that a row of length 0 still marks a column and the last offset below
        // does not fall before the first.
        const std::uint64_t span = std::max<std::uint64_t>(1, std::min(row.length, step));
        // Past this test the row's last byte lies at or after the axis start, so the unsigned
        // subtractions below cannot wrap. A row that straddles the start is cut to it.
        if (row.offset + span <= axisStart_) continue;
        const std::uint64_t from = std::max(row.offset, axisStart_) - axisStart_;
        const std::size_t last = column(row.offset + span - 1 - axisStart_);
        for (std::size_t c = column(from); c <= last; ++c) {
            columns[c].low = std::min(columns[c].low, e);
            columns[c].high = std::max(columns[c].high, e);
        }
    }
}

// Both indexes are checked and throw when out of range, which with an empty plot is the case for
// every column. The 9 and -1 of an empty column change nothing here.
void ProfilePlot::AddToColumn(std::size_t file, std::size_t column, float low, float high) {
    Column& c = columns_.at(file).at(column);
    c.low = std::min(c.low, low);
    c.high = std::max(c.high, high);
}

void ProfilePlot::DrawLegend(TBitmap& picture) const {
    const ProfileLayout& l = layout_;
    // The legend: a sample of each file's line, its number and its name.
    for (std::size_t f = 0; f < l.legendLines; ++f) {
        const int y = kMargin + static_cast<int>(f) * kLegendLine;
        const int mid = y + text_face::kCellHeight / 2;
        for (int x = 0; x < kSwatch; ++x) {
            // The same dash pattern as in Draw, so the sample matches the line: 4 columns painted,
            // 4 left out.
            if (Dashed(f) && x / kDash % 2 == 1) continue;
            FillRect(picture, kMargin + x, mid - 1, kMargin + x + 1, mid + 1, ColorOf(f));
        }
        text_face::DrawText(picture, kMargin + kSwatch + 6, y,
                            "[" + std::to_string(f + 1) + "] " + names_[f], kInk);
    }
    if (l.legendLines < names_.size()) {
        const int y = kMargin + static_cast<int>(l.legendLines) * kLegendLine;
        text_face::DrawText(picture, kMargin, y,
                            "... and " + std::to_string(names_.size() - l.legendLines) +
                                " more file" + (names_.size() - l.legendLines == 1 ? "" : "s"),
                            kInk);
    }
}

void ProfilePlot::DrawOffsetAxis(TBitmap& picture, int bottom) const {
    const ProfileLayout& l = layout_;
    // Offsets: a power of two apart, at least about 12 characters' width.
    const int minGap = 12 * text_face::kAdvance;
    std::uint64_t step = 1;
    // An axis of 1 MiB over 600 columns gives steps of 128 KiB, 75 pixels apart, the first to
    // reach 72. The width must not be 0, or the step would run up to its limit.
    while (step < (std::uint64_t{1} << 62) &&
           static_cast<long double>(step) * l.plotWidth / axisLength_ < minGap)
        step *= 2;
    const int labelTop = bottom + 5;
    int lastRight = -1;
    // Ticks at the multiples of the step within the axis, labelled with their offsets.
    const std::uint64_t firstTick = (axisStart_ + step - 1) / step * step - axisStart_;
    // Offsets here count from the axis start: with start 1000 and step 256 the first tick is at
    // 24, labelled 1024 B.
    for (std::uint64_t offset = firstTick; offset <= axisLength_; offset += step) {
        const auto x =
            l.plotLeft + static_cast<int>(static_cast<u128>(offset) *
                                          static_cast<unsigned>(l.plotWidth) / axisLength_);
        const std::string label = OffsetLabel(axisStart_ + offset, step);
        const int left = std::max(0, x - text_face::TextWidth(label) / 2);
        FillRect(picture, x, bottom + 1, x + 1, bottom + 4, kAxis);
        // A label that would touch the one before or leave the picture is dropped, but its tick
        // stays.
        if (left > lastRight && left + text_face::TextWidth(label) <= l.width) {
            text_face::DrawText(picture, left, labelTop, label, kInk);
            lastRight = left + text_face::TextWidth(label) + text_face::kAdvance;
        }
        // Stops before the addition could wrap around near the top of 64 bits.
        if (axisLength_ - offset < step) break;
    }
}

void ProfilePlot::Draw(TBitmap& picture) const {
    const ProfileLayout& l = layout_;
    picture.SetSize(l.width, l.height);
    FillRect(picture, 0, 0, l.width, l.height, kWhite);

    DrawLegend(picture);
    if (l.plotWidth == 0) return;

    const int bottom = l.plotTop + l.plotHeight - 1;
    const auto yOf = [&](double bits) {
        return bottom - static_cast<int>(std::lround(bits / 8.0 * (l.plotHeight - 1)));
    };
    // Entropy: whole bits where their labels have room, else every second or fourth.
    int every = 1;
    while (every < 8 && (l.plotHeight - 1) * every / 8 < text_face::kCellHeight) every *= 2;
    // With 81 rows, whole bits would be 10 pixels apart, less than a label's 13, so every second
    // one is drawn.
    for (int bits = 0; bits <= 8; bits += every) {
        const int y = yOf(bits);
        if (bits > 0) FillRect(picture, l.plotLeft, y, l.plotLeft + l.plotWidth, y + 1, kGrid);
        FillRect(picture, l.plotLeft - 4, y, l.plotLeft, y + 1, kAxis);
        text_face::DrawText(picture, l.plotLeft - 6 - text_face::kAdvance,
                            y - text_face::kCellHeight / 2 - 1, std::to_string(bits), kInk);
    }
    text_face::DrawText(picture, kMargin, l.plotTop - text_face::kCellHeight / 2 - 1 - kUnitLabel,
                        "bits", kInk);
    DrawOffsetAxis(picture, bottom);
    FillRect(picture, l.plotLeft - 1, l.plotTop, l.plotLeft, bottom + 2, kAxis);
    FillRect(picture, l.plotLeft - 1, bottom + 1, l.plotLeft + l.plotWidth, bottom + 2, kAxis);

    // Each file's columns, joined to the column before so that the line is unbroken; later files
    // over earlier ones.
    for (std::size_t f = 0; f < columns_.size(); ++f) {
        const std::vector<Column>& columns = columns_[f];
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const Column& col = columns[c];
            // Still at its starting values: no row reached this column, and the line has a gap
            // here.
            if (col.high < col.low) continue;
            if (Dashed(f) && c / kDash % 2 == 1) continue;
            float low = col.low;
            float high = col.high;
            if (c > 0 && columns[c - 1].high >= columns[c - 1].low) {
                // If the column before spans 2 to 3 bits and this one 5 to 6, this one is painted
                // from 3 to 6. Overlapping ranges stay as they are. Only the local copies widen,
                // so a join does not carry on into the next column.
                low = std::min(low, columns[c - 1].high);
                high = std::max(high, columns[c - 1].low);
            }
            const int x = l.plotLeft + static_cast<int>(c);
            // Rows count downwards, so the higher entropy is the upper edge; the added 1 keeps a
            // flat column one pixel high.
            FillRect(picture, x, yOf(high), x + 1, yOf(low) + 1, ColorOf(f));
        }
    }
}

}  // namespace bytedist
