/*
 * Plots the entropy of files block by block along their offsets, with zooming by mouse and a
 * readout under the pointer. compute() starts a worker in which Work() builds one pyramid of block
 * entropies per file; finished() puts them in place together with their block length and shows the
 * whole axis. The visible range from_ to to_ is what zoomTo() changes, and redraw(), offsetAt()
 * and readoutText() all derive from it. Drawing asks the pyramids alone, while the readout may
 * read a single block from the file again.
 */
#include "ui/profile_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QRubberBand>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <exception>
#include <numeric>
#include <utility>

#include "base/errors.h"
#include "base/quote.h"
#include "diagram/profile_plot.h"
#include "platform/guard.h"
#include "platform/image.h"
#include "stats/analysed_file.h"
#include "stats/entropy_profile.h"
#include "stats/figures.h"

namespace bytedist {

namespace {

// Holds the product of an offset range and a pixel count, which can exceed 64 bits. __extension__
// keeps pedantic builds from warning about the type.
__extension__ using u128 = unsigned __int128;

// The lengths offered double from the smallest to the largest, which makes 13 choices. kFirstBlock
// has to be one of them, or findData() in the constructor finds no entry.
constexpr std::uint32_t kSmallestBlock = 256;
constexpr std::uint32_t kLargestBlock = std::uint32_t{1} << 20;
constexpr std::uint32_t kFirstBlock = 1024;
constexpr int kMostFrequent = 4;  // bytes named for a block
constexpr int kDragAtLeast = 3;   // pixels a drag must cover to zoom

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `digits` is a minimum, filled up with zeros and never a cut: 10 with two digits gives "0A", 4096
// with none gives "1000".
QString Hex(std::uint64_t value, int digits = 0) {
    return QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// The counts of the byte values of `length` bytes from `offset` of the file as it reads now;
// nothing when it cannot be opened or read so far.
std::optional<std::array<std::uint32_t, 256>> BlockCounts(const std::string& path,
                                                          std::uint64_t offset,
                                                          std::size_t length) {
    try {
        std::optional<AnalysedFile> file = AnalysedFile::Open(path);
        // A file that has become shorter than the block's end gives nothing, so the caller falls
        // back on the profile it holds.
        if (!file || file->Length() < offset + length) return std::nullopt;
        std::vector<std::uint8_t> bytes(length);
        file->ReadAt(offset, bytes);
        return ByteCountsOf(bytes);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

}  // namespace

// The block length travels with the profiles made from it, because the box may show another by the
// time they arrive. After an error, `profiles` still holds the files finished before it.
struct ProfileWindow::Result {
    std::uint32_t block = 0;  // the length of the profiles' blocks
    std::vector<FileProfile> profiles;
    bool stopped = false;
    std::exception_ptr error;
};

ProfileWindow::ProfileWindow(std::vector<std::string> paths, QWidget* parent)
    : QWidget(parent, Qt::Window), paths_(std::move(paths)), block_(kFirstBlock) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Энтропия по смещению"));
    // In the order of paths_, as the profiles are too, so one index serves the name and the curve.
    // The number of names also goes into each layout of the plot.
    for (const std::string& path : paths_) names_.push_back(QuoteNameAscii(BaseName(path)));

    auto* blockLabel = new QLabel(tr("Длина блока:"), this);
    blockBox = new QComboBox(this);
    for (std::uint32_t block = kSmallestBlock; block <= kLargestBlock; block *= 2) {
        // 512 stays in bytes, 65536 becomes 64 KiB, and the largest, 1 << 20, becomes 1 MiB.
        const QString text = block < 1024            ? tr("%1 Б").arg(block)
                             : block < kLargestBlock ? tr("%1 КиБ").arg(block / 1024)
                                                     : tr("%1 МиБ").arg(block >> 20);
        blockBox->addItem(text, QVariant::fromValue(block));
    }
    // Chosen before the signal is connected further down, so building the window starts no
    // computation.
    blockBox->setCurrentIndex(blockBox->findData(QVariant::fromValue(kFirstBlock)));
    blockLabel->setBuddy(blockBox);
    stateLabel = new QLabel(this);

    plot = new ImageView(this);
    plot->setMinimumSize(200, 120);
    plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Makes moves arrive without a pressed button, which the readout needs.
    plot->setMouseTracking(true);
    plot->installEventFilter(this);
    // A child of the plot, so its geometry is in the same coordinates as the mouse points.
    band_ = new QRubberBand(QRubberBand::Rectangle, plot);

    readoutLabel = new QLabel(this);
    readoutLabel->setTextFormat(Qt::PlainText);
    readoutLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    readoutLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Keeps room for the offset line and one line per file, up to six lines: 3 files get 4 lines,
    // 10 files get 6. The plot then keeps its size as the readout fills and empties.
    readoutLabel->setMinimumHeight(readoutLabel->fontMetrics().lineSpacing() *
                                   static_cast<int>(std::min<std::size_t>(paths_.size() + 1, 6)));

    auto* top = new QHBoxLayout;
    top->addWidget(blockLabel);
    top->addWidget(blockBox);
    top->addSpacing(12);
    top->addWidget(stateLabel, 1);
    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(plot, 1);
    column->addWidget(readoutLabel);
    resize(900, 520);

    connect(blockBox, &QComboBox::currentIndexChanged, this,
            [this](int) { Guarded([&] { onBlockLengthChanged(); }); });
}

ProfileWindow::~ProfileWindow() = default;

void ProfileWindow::compute() {
    // Results of an earlier block length are no longer wanted once another is asked for.
    task_.Cancel();
    // The profiles shown keep their own block length until the new ones replace them.
    const auto block = blockBox->currentData().value<std::uint32_t>();
    done_ = false;
    stateLabel->setText(tr("Вычисляется…"));
    // Just until the first results: later on the old profiles stay visible, with their zoom, while
    // new ones are computed.
    if (profiles_.empty()) {
        // Until the first profiles come, the empty plot shows the axis they will have.
        for (const std::string& path : paths_)
            axis_ = std::max<std::uint64_t>(axis_, QFileInfo(QString::fromStdString(path)).size());
        from_ = 0;
        to_ = axis_;
        redraw();
    }
    // Paths, block length and hook are copied, so the worker does not read the window's members.
    task_.Start([this, paths = paths_, block,
                 hook = batchProfiled](const BackgroundTask::Context& context) {
        auto result = std::make_shared<Result>();
        result->block = block;
        Work(context.StopToken(), paths, block, hook, *result);
        context.Post([this, result] { finished(result); });
    });
}

// Runs on the worker's thread: reads the files and touches nothing of the window.
void ProfileWindow::Work(const std::stop_token& stop, const std::vector<std::string>& paths,
                         std::uint32_t block,
                         const std::function<void(const std::stop_token&)>& hook, Result& result) {
    try {
        for (const std::string& path : paths) {
            FileProfile profile;
            profile.path = path;
            std::optional<AnalysedFile> file = AnalysedFile::Open(path);
            // A file that Open() gives nothing for keeps length 0 and an empty pyramid. It is
            // still added below, so that later files keep their index.
            if (file) {
                profile.length = file->Length();
                // The number of blocks, rounded up so that a short last one counts: 2,500 bytes in
                // blocks of 1,024 make (2500 + 1023) / 1024 = 3.
                profile.pyramid = EntropyPyramid((profile.length + block - 1) / block);
                ProfileOfRange(
                    *file, 0, profile.length, ProfileBlocks{block, block},
                    [&](std::span<const ProfileRow> rows) {
                        // Added in the order they come; redraw() and readoutText() take the n-th
                        // entry for the block at n times the block length.
                        for (const ProfileRow& row : rows) profile.pyramid.Add(row.entropyBits);
                        if (hook) hook(stop);
                    },
                    stop);
            }
            // Closes the pyramid after its last row and before anything asks it for a range.
            profile.pyramid.Finish();
            result.profiles.push_back(std::move(profile));
            // Catches a stop between files as well, for instance after one that did not open and
            // so never reached ProfileOfRange().
            if (stop.stop_requested()) throw AnalysisStopped();
        }
    } catch (const AnalysisStopped&) {
        result.stopped = true;
    } catch (...) {
        // Ends the loop, but the profiles already pushed stay in the Result for finished() to
        // show.
        result.error = std::current_exception();
    }
}

void ProfileWindow::finished(const std::shared_ptr<Result>& result) {
    done_ = true;
    stateLabel->clear();
    if (computationEnded) computationEnded(result->stopped);
    // A stopped run changes neither the profiles nor the zoom.
    if (result->stopped) return;
    profiles_ = std::move(result->profiles);
    // Must change together with profiles_, since block numbers are worked out from block_.
    block_ = result->block;
    axis_ = 0;
    for (const FileProfile& p : profiles_) axis_ = std::max(axis_, p.length);
    // New profiles are shown whole; an earlier zoom is dropped.
    from_ = 0;
    to_ = axis_;
    redraw();
    // Rethrown last, so the files that were finished are on screen before the error is reported.
    if (result->error) std::rethrow_exception(result->error);
}

void ProfileWindow::zoomTo(std::uint64_t from, std::uint64_t to) {
    // Both ends are clamped, `to` first, so that from <= to <= axis_ holds and the subtraction
    // below cannot wrap.
    to = std::min(to, axis_);
    from = std::min(from, to);
    // At least one block, or the whole axis when it is shorter.
    const std::uint64_t least = std::min<std::uint64_t>(block_, axis_);
    // A range that is too short grows to the right, and is then pushed left at the end of the
    // axis. With blocks of 1,024 and an axis of 10,000, 9,900 to 9,950 becomes 8,976 to 10,000.
    if (to - from < least) {
        to = std::min(axis_, from + least);
        from = to - least;
    }
    from_ = from;
    to_ = to;
    redraw();
}

void ProfileWindow::resetZoom() { zoomTo(0, axis_); }

// Maps a pixel to the offset at its left edge. Points beside the plot are clamped to its edges, so
// a drag may end outside; the right edge gives to_ itself.
std::uint64_t ProfileWindow::offsetAt(int x) const {
    const ProfileLayout l = LayOutProfile(plot->width(), plot->height(), names_.size());
    if (l.plotWidth == 0) return from_;
    const auto column = static_cast<std::uint64_t>(std::clamp(x - l.plotLeft, 0, l.plotWidth));
    // Multiplies before dividing, to lose no precision: a range of 1,000 bytes over 500 pixels
    // puts column 250 at from_ + 500. The product needs the 128 bits.
    return from_ + static_cast<std::uint64_t>(static_cast<u128>(to_ - from_) * column /
                                              static_cast<unsigned>(l.plotWidth));
}

void ProfileWindow::redraw() {
    const auto began = std::chrono::steady_clock::now();
    auto picture = std::make_unique<TBitmap>();
    // The plot is given a length of at least 1, even for an empty axis.
    ProfilePlot drawing(plot->width(), plot->height(), names_,
                        std::max<std::uint64_t>(1, to_ - from_), from_);
    // offsetAt() lays the plot out again from the same size and number of names, so its columns
    // match these.
    const ProfileLayout& l = drawing.Layout();
    if (to_ > from_) {
        // Goes over the profiles and not the names: there are none before the first results, and
        // fewer after an error.
        for (std::size_t f = 0; f < profiles_.size(); ++f) {
            const EntropyPyramid& pyramid = profiles_[f].pyramid;
            for (int c = 0; c < l.plotWidth; ++c) {
                const std::uint64_t start = offsetAt(l.plotLeft + c);
                const std::uint64_t end = offsetAt(l.plotLeft + c + 1);
                const std::uint64_t first = start / block_;
                // `last` is exclusive and rounded up, so blocks the column merely touches are
                // included. With blocks of 1,024, offsets 3,000 to 5,000 give first 2 and last 5.
                // Zoomed in far, start and end can coincide, and first + 1 still yields one block.
                const std::uint64_t last = std::max(first + 1, (end + block_ - 1) / block_);
                const EntropyRange range = pyramid.Of(first, last);
                // Where the range is empty, this file leaves the column blank.
                if (!range.Empty())
                    drawing.AddToColumn(f, static_cast<std::size_t>(c), range.low, range.high);
            }
        }
    }
    drawing.Draw(*picture);
    plot->SetPicture(std::move(picture));
    plot->update();
    // How long the last drawing took, from the layout to the request for a repaint.
    lastRedraw_ = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - began);
}

QString ProfileWindow::readoutText(QPoint point) const {
    if (profiles_.empty() || to_ <= from_) return {};
    const ProfileLayout l = LayOutProfile(plot->width(), plot->height(), names_.size());
    // Left and top edges belong to the plot, right and bottom ones do not. Outside it the empty
    // text clears the readout.
    if (l.plotWidth == 0 || point.x() < l.plotLeft || point.x() >= l.plotLeft + l.plotWidth ||
        point.y() < l.plotTop || point.y() >= l.plotTop + l.plotHeight)
        return {};
    const std::uint64_t start = offsetAt(point.x());
    // Several pixels can share one offset when zoomed in, so the range is kept at least one byte
    // long.
    const std::uint64_t end = std::max(start + 1, offsetAt(point.x() + 1));
    // Zoomed in to single blocks: a column lies within one block.
    const bool singleBlocks = static_cast<u128>(to_ - from_) <=
                              static_cast<u128>(block_) * static_cast<unsigned>(l.plotWidth);
    QStringList lines;
    lines << tr("Смещение: 0x%1 (%2)").arg(Hex(start)).arg(start);
    for (std::size_t f = 0; f < profiles_.size(); ++f) {
        const FileProfile& p = profiles_[f];
        const QString name = QString::fromStdString(QuoteName(BaseName(p.path)));
        const std::uint64_t first = start / block_;
        // True up to one block per pixel: 800 columns and blocks of 1,024 allow 819,200 visible
        // bytes. The second test leaves out files that end before this block.
        if (singleBlocks && first < p.pyramid.Added()) {
            // The block as it reads now, its exact counts; a file that cannot be read any more
            // shows its range from the pyramid instead.
            const std::uint64_t offset = first * block_;
            // The last block may be short: in a file of 2,500 bytes, block 2 starts at 2,048 and
            // has 452 bytes.
            const auto length =
                static_cast<std::size_t>(std::min<std::uint64_t>(block_, p.length - offset));
            const std::optional<std::array<std::uint32_t, 256>> counts =
                BlockCounts(p.path, offset, length);
            if (counts) {
                std::array<int, 256> order{};
                std::iota(order.begin(), order.end(), 0);
                // Sorts byte values, not counts, with the most frequent first. The sort is stable
                // and starts in ascending order, so of equally frequent bytes the smaller value is
                // named first.
                std::stable_sort(order.begin(), order.end(),
                                 [&](int a, int b) { return (*counts)[a] > (*counts)[b]; });
                QStringList frequent;
                // Stops early at a count of 0, so a block with a single byte value names just that
                // one.
                for (int i = 0; i < kMostFrequent && (*counts)[order[i]] > 0; ++i)
                    frequent << tr("%1h ×%2").arg(Hex(order[i], 2)).arg((*counts)[order[i]]);
                lines << tr("[%1] %2: блок 0x%3–0x%4, энтропия %5 бит; чаще всего: %6")
                             .arg(f + 1)
                             .arg(name, Hex(offset), Hex(offset + length - 1))
                             .arg(EntropyBits(std::span<const std::uint32_t>(*counts)), 0, 'f', 6)
                             .arg(frequent.join(QStringLiteral(", ")));
                continue;
            }
        }
        // Reached when zoomed out, past the end of the file, or when the block could not be read.
        // The blocks are chosen as in redraw(), so the text agrees with the column drawn.
        const EntropyRange range =
            p.pyramid.Of(first, std::max(first + 1, (end + block_ - 1) / block_));
        if (range.Empty())
            lines << tr("[%1] %2: —").arg(f + 1).arg(name);
        else
            lines << tr("[%1] %2: энтропия от %3 до %4 бит")
                         .arg(f + 1)
                         .arg(name)
                         .arg(range.low, 0, 'f', 4)
                         .arg(range.high, 0, 'f', 4);
    }
    return lines.join(QLatin1Char('\n'));
}

void ProfileWindow::onBlockLengthChanged() { compute(); }

void ProfileWindow::onPlotMouseMove(QPoint point) {
    // While dragging, the band covers the full height, as only the horizontal extent matters.
    // Taking min and max lets the drag go either way; QRect includes its second corner, hence
    // height() - 1.
    if (dragFrom_) {
        band_->setGeometry(QRect(QPoint(std::min(*dragFrom_, point.x()), 0),
                                 QPoint(std::max(*dragFrom_, point.x()), plot->height() - 1)));
        band_->show();
    }
    readoutLabel->setText(readoutText(point));
}

void ProfileWindow::onPlotPress(QPoint point) { dragFrom_ = point.x(); }

void ProfileWindow::onPlotRelease(QPoint point) {
    // Qt sends another release after a double click. onPlotDoubleClick() has cleared the start by
    // then, so that release does not zoom.
    if (!dragFrom_) return;
    const int a = std::min(*dragFrom_, point.x());
    const int b = std::max(*dragFrom_, point.x());
    dragFrom_.reset();
    band_->hide();
    // Tells a click from a drag: from 100 to 102 does nothing, from 100 to 103 zooms.
    if (b - a < kDragAtLeast || profiles_.empty()) return;
    zoomTo(offsetAt(a), offsetAt(b));
}

void ProfileWindow::onPlotDoubleClick() {
    // Drops the drag that the first press of the double click may have left, before the whole axis
    // is shown.
    dragFrom_.reset();
    band_->hide();
    resetZoom();
}

void ProfileWindow::closeEvent(QCloseEvent* event) {
    // Stops the worker at the close, without waiting for the window's deletion.
    task_.Stop();
    QWidget::closeEvent(event);
}

bool ProfileWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == plot) {
        // Null for events that are not mouse events, so it is used in the mouse cases alone.
        const auto* mouse = dynamic_cast<QMouseEvent*>(event);
        switch (event->type()) {
            case QEvent::MouseMove:
                Guarded([&] { onPlotMouseMove(mouse->position().toPoint()); });
                break;
            case QEvent::MouseButtonPress:
                if (mouse->button() == Qt::LeftButton)
                    Guarded([&] { onPlotPress(mouse->position().toPoint()); });
                break;
            case QEvent::MouseButtonRelease:
                if (mouse->button() == Qt::LeftButton)
                    Guarded([&] { onPlotRelease(mouse->position().toPoint()); });
                break;
            case QEvent::MouseButtonDblClick:
                Guarded([&] { onPlotDoubleClick(); });
                break;
            // The picture is drawn for the plot's exact size, so a new size needs a new drawing.
            // The profiles are kept and nothing is computed again.
            case QEvent::Resize:
                Guarded([&] { redraw(); });
                break;
            default:
                break;
        }
    }
    // The event goes on to the plot, whatever was done with it here.
    return QWidget::eventFilter(watched, event);
}

// Does no drawing: the plot's own resize, seen in eventFilter(), triggers that, since the window
// can change size before its layout has resized the plot.
void ProfileWindow::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

}  // namespace bytedist
