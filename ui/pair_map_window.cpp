/*
 * Draws the byte-pair counts of each file as a coloured map in a tab of its own, and turns mouse
 * positions back into pairs. start() goes straight to showMaps() when the counts are there;
 * otherwise Read() counts the rest on a worker and posts the outcome back. showMaps() fills the
 * vectors of counts, positions and views, whose shared index is the tab number. A mouse move
 * passes from eventFilter() through pairAt() to readoutText(), which looks the pair up in those
 * vectors.
 */
#include "ui/pair_map_window.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <exception>

#include "base/errors.h"
#include "base/quote.h"
#include "diagram/pair_map.h"
#include "diagram/pair_map_plot.h"
#include "platform/guard.h"
#include "platform/image.h"
#include "report/report.h"
#include "stats/analysed_file.h"
#include "stats/counted_ahead.h"
#include "stats/share.h"

namespace bytedist {

namespace {

// A file as the tabs name it: the last part of its path, quoted where it holds control
// characters or bytes that are not UTF-8.
std::string TabName(const std::string& path) {
    // "/data/a.bin" gives "a.bin"; a path without a slash is used whole.
    const std::size_t slash = path.rfind('/');
    return QuoteName(slash == std::string::npos ? path : path.substr(slash + 1));
}

// An exact share as the readouts write it: six decimals of the correctly rounded percentage.
QString Percent(std::uint64_t count, std::uint64_t positions) {
    // Without positions there is nothing to divide by, so the share is written as 0.000000. One of
    // 8 positions gives 12.500000.
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", positions == 0 ? 0.0 : ExactPercent(count, positions));
    return QString::fromLatin1(text);
}

// "4d 5a  "MZ"": the pair's bytes in hex and as text.
QString PairLabel(std::uint32_t pair) {
    return QString::fromStdString(EntryBytes(Table::kPair, pair) + "  \"" +
                                  EntryText(Table::kPair, pair) + "\"");
}

}  // namespace

// What the reading hands back: the files with their counts, or the first error.
struct PairMapWindow::Result {
    // At most one of the two is filled. Both empty means that the reading was stopped, which
    // start() tells apart by just that.
    std::vector<Source> files;
    QString error;
};

PairMapWindow::PairMapWindow(std::vector<Source> files, QWidget* parent)
    : QWidget(parent, Qt::Window), files_(std::move(files)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Карта пар"));
    tabs = new QTabWidget(this);
    stateLabel = new QLabel(this);
    readoutLabel = new QLabel(this);
    readoutLabel->setTextFormat(Qt::PlainText);
    readoutLabel->setMinimumWidth(560);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(stateLabel);
    layout->addWidget(tabs, 1);
    layout->addWidget(readoutLabel);
    // The names are made here, while files_ is still filled: start() and showMaps() move that
    // vector about. They keep the order of the files, and so of the tabs.
    for (const Source& source : files_) names_.push_back(TabName(source.path));
}

PairMapWindow::~PairMapWindow() = default;

void PairMapWindow::start() {
    const bool missing = std::any_of(files_.begin(), files_.end(),
                                     [](const Source& s) { return s.counts == nullptr; });
    if (!missing) {
        // With nothing to read, the maps are built before start() returns. The vector moves into
        // the parameter first, so showMaps() can assign it back to files_.
        showMaps(std::move(files_));
        return;
    }
    stateLabel->setText(tr("Читается…"));
    // The worker gets its own copy of the list, in which the counts are shared and not duplicated.
    // The lambda is mutable because Read() fills in and then moves that copy.
    task_.Start([this, files = files_](const BackgroundTask::Context& context) mutable {
        auto result = std::make_shared<Result>();
        Read(context.StopToken(), files, *result);
        context.Post([this, result] {
            if (result->files.empty() && result->error.isEmpty()) return;  // stopped
            if (!result->error.isEmpty()) {
                stateLabel->setText(result->error);
                // The hook runs after a failure too; ready() is still false then, which tells the
                // two cases apart.
                if (mapsShown) mapsShown();
                return;
            }
            showMaps(std::move(result->files));
        });
    });
}

// Runs on the worker's thread: reads the files not given and touches nothing of the window.
void PairMapWindow::Read(const std::stop_token& stop, std::vector<Source>& files, Result& result) {
    // The first file that fails ends the reading for all of them, and no map is shown. A stop
    // leaves the Result as it was, empty.
    try {
        for (Source& source : files) {
            if (source.counts) continue;
            auto counts = std::make_shared<FileCounts>(CountOnly(source.path, {}, nullptr, stop));
            // A size of 0 is taken as a file that could not be counted, and reported by name.
            if (counts->size == 0) {
                result.error = QString::fromStdString(QuoteName(source.path) +
                                                      ": not an ordinary file, or gone");
                return;
            }
            source.counts = std::move(counts);
        }
        // Handed over after the last file, so a Result with an error or a stop holds no half-read
        // list.
        result.files = std::move(files);
    } catch (const AnalysisStopped&) {
    } catch (const FileError& e) {
        result.error =
            QString::fromStdString(QuoteName(e.Path()) + ": " + e.What() + ": " + e.Reason());
    } catch (const EFileTooShort& e) {
        result.error = QString::fromStdString(QuoteName(e.Path()) + ": " + e.Reason());
    } catch (const std::exception& e) {
        result.error = QString::fromStdString(e.what());
    }
}

// Appends to pairs_, positions_ and views_ without clearing them, so it is meant to run once per
// window.
void PairMapWindow::showMaps(std::vector<Source> files) {
    files_ = std::move(files);
    for (const Source& source : files_) {
        // The dense form is indexed by the pair's number, so a hover needs no search.
        pairs_.push_back(DensePairs(source.counts->pairs));
        positions_.push_back(source.counts->pairs.Positions());
    }
    // One scale from the largest count in any file, so a colour stands for the same count in each
    // file's tab.
    const PairMapScale scale(LargestPairCount(pairs_));
    std::vector<std::vector<TColor>> maps;
    for (const std::vector<std::uint64_t>& pairs : pairs_)
        maps.push_back(PairMapColours(pairs, scale));
    // The difference is added last. With two files the maps are 0 and 1 for the files and 2 for
    // the difference.
    if (pairs_.size() == 2) maps.push_back(PairDiffColours(pairs_[0], pairs_[1]));
    for (std::size_t i = 0; i < maps.size(); ++i) {
        auto picture = std::make_unique<TBitmap>();
        const PairMapOrigin origin = DrawPairMapWithAxes(*picture, maps[i], kCell);
        // One origin is kept for all tabs, so pairAt() relies on the axes taking the same room in
        // each map.
        mapLeft_ = origin.left;
        mapTop_ = origin.top;
        auto* view = new ImageView(tabs);
        // The size is read before the picture is moved away. A fixed view of that size keeps its
        // coordinates equal to the picture's pixels, which pairAt() needs.
        view->setFixedSize(picture->Width(), picture->Height());
        view->SetPicture(std::move(picture));
        // Without tracking, Qt reports moves just while a button is held.
        view->setMouseTracking(true);
        view->installEventFilter(this);
        // Must stay in step with addTab() below: the position in views_ serves as the tab number.
        views_.push_back(view);
        // An index past the files is the difference map, for which names_ has no entry.
        const QString title =
            i < files_.size()
                ? QStringLiteral("[%1] %2").arg(i + 1).arg(QString::fromStdString(names_[i]))
                : tr("Разница [2] − [1]");
        tabs->addTab(view, title);
    }
    stateLabel->clear();
    // Set before the hook runs, and after the views are in place, since pairAt() and readoutText()
    // answer nothing until then.
    ready_ = true;
    if (mapsShown) mapsShown();
}

ImageView* PairMapWindow::mapView(int tab) const {
    return tab >= 0 && static_cast<std::size_t>(tab) < views_.size()
               ? views_[static_cast<std::size_t>(tab)]
               : nullptr;
}

std::optional<std::pair<int, int>> PairMapWindow::pairAt(QPoint point) const {
    const int x = point.x() - mapLeft_;
    const int y = point.y() - mapTop_;
    const int side = kPairMapSide * kCell;
    // Negative values are refused before the division, which rounds towards zero: -1 / 2 is 0 and
    // would hit the first cell.
    if (!ready_ || x < 0 || y < 0 || x >= side || y >= side) return std::nullopt;
    // The row is the first byte and the column the second. A point 7 right of the map's corner and
    // 20 below it gives 20 / 2 = 10 and 7 / 2 = 3, the pair (10, 3).
    return std::pair{y / kCell, x / kCell};
}

QString PairMapWindow::fileReadout(std::size_t file, std::uint32_t pair) const {
    const std::uint64_t count = pairs_[file][pair];
    //: Hovering over a pair of a file's map: %1 the pair in hex and as text, %2 how often it
    //: occurs, %3 its exact share in percent.
    return tr("%1   число: %2, доля: %3 %")
        .arg(PairLabel(pair), QString::number(count), Percent(count, positions_[file]));
}

QString PairMapWindow::differenceReadout(std::uint32_t pair) const {
    const std::uint64_t a = pairs_[0][pair];
    const std::uint64_t b = pairs_[1][pair];
    // Compares the shares exactly, not their rounded values. 1 of 2 and 2 of 4 are equal though
    // the counts differ.
    const int order = ShareOrder(a, positions_[0], b, positions_[1]);
    QString difference;
    if (order == 0) {
        difference = tr("доли равны");
    } else {
        // The sign from the exact comparison; the size from the two correctly rounded shares.
        const long double pa = positions_[0] == 0 ? 0 : ExactPercent(a, positions_[0]);
        const long double pb = positions_[1] == 0 ? 0 : ExactPercent(b, positions_[1]);
        char text[64];
        // The size is printed without a sign, and the sign comes from `order`, positive when file
        // [2] has the larger share. 1 of 4 against 1 of 2 gives +25.000000; a difference too small
        // for six decimals still shows its direction, as +0.000000.
        std::snprintf(text, sizeof text, "%c%.6Lf", order > 0 ? '+' : '-',
                      pb > pa ? pb - pa : pa - pb);
        //: Hovering over the difference map: %1 the share of [2] minus the share of [1], in
        //: percentage points, with its sign.
        difference = tr("разница: %1 %").arg(QString::fromLatin1(text));
    }
    //: Hovering over the difference map: %1 the pair, %2 and %3 its count and share in file [1],
    //: %4 and %5 in file [2], %6 the difference.
    return tr("%1   [1]: %2 (%3 %), [2]: %4 (%5 %), %6")
        .arg(PairLabel(pair), QString::number(a), Percent(a, positions_[0]), QString::number(b),
             Percent(b, positions_[1]), difference);
}

QString PairMapWindow::readoutText(int tab, int first, int second) const {
    if (!ready_ || tab < 0 || static_cast<std::size_t>(tab) >= views_.size() || first < 0 ||
        first > 255 || second < 0 || second > 255)
        return {};
    // The first byte is the high one: 0x4D and 0x5A give 77 * 256 + 90 = 19802, which is 0x4D5A.
    const auto pair = static_cast<std::uint32_t>(first * 256 + second);
    const auto index = static_cast<std::size_t>(tab);
    // The tab is known to exist here, so one past the files must be the difference, which implies
    // two files and makes index 1 valid.
    return index < pairs_.size() ? fileReadout(index, pair) : differenceReadout(pair);
}

// NOLINTNEXTLINE(readability-make-member-function-const)
void PairMapWindow::onMapMouseMove(int tab, QPoint point) {
    const std::optional<std::pair<int, int>> pair = pairAt(point);
    // Off the map the readout is cleared, so that it doesn't keep the last pair.
    readoutLabel->setText(pair ? readoutText(tab, pair->first, pair->second) : QString());
}

bool PairMapWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        // The filter sits on the views, so the position of the watched object among them is the
        // tab.
        const auto at = std::find(views_.begin(), views_.end(), watched);
        if (at != views_.end()) {
            const QPoint point = static_cast<QMouseEvent*>(event)->position().toPoint();
            const auto tab = static_cast<int>(at - views_.begin());
            Guarded([&] { onMapMouseMove(tab, point); });
        }
    }
    // The event goes on to the view; the filter merely looks at it.
    return QWidget::eventFilter(watched, event);
}

}  // namespace bytedist
