/*
 * Finds where a short byte pattern occurs in a file and lists the hits with the bytes around them.
 * search() clears the last outcome and hands copies of the query and the hook to a worker; Work()
 * fills a Result there, and finished() takes it over on the window's thread. The two threads share
 * no window state: the Result is passed on whole, with a stop or an exception recorded inside it.
 * The copy button works from the offsets finished() stored, not from the list.
 */
#include "ui/occurrences_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "base/errors.h"
#include "platform/guard.h"
#include "stats/analysed_file.h"
#include "stats/find.h"

namespace bytedist {

// What one search hands from the worker to the window. The total can exceed the number of offsets,
// and the offsets the number of lines: 250,000 hits give 100,000 offsets and 1,000 lines.
struct OccurrencesWindow::Result {
    std::uint64_t total = 0;
    std::vector<std::uint64_t> offsets;  // the first kCopied
    QStringList lines;                   // of the first kListed
    std::optional<FileStamp> stamp;      // the file as it was searched
    bool stopped = false;
    std::exception_ptr error;
};

OccurrencesWindow::OccurrencesWindow(OccurrenceQuery query, QWidget* parent)
    : QWidget(parent, Qt::Window), query_(std::move(query)) {
    // The window deletes itself when closed, so it must be created with new and not be used after
    // a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Где встречается"));

    headerLabel = new QLabel(QString::fromStdString(query_.title), this);
    // Plain text keeps a file name that looks like markup from being rendered as rich text.
    headerLabel->setTextFormat(Qt::PlainText);
    stateLabel = new QLabel(this);
    stateLabel->setTextFormat(Qt::PlainText);
    changedLabel = new QLabel(this);
    changedLabel->setTextFormat(Qt::PlainText);
    changedLabel->setWordWrap(true);
    QPalette red = changedLabel->palette();
    red.setColor(QPalette::WindowText, QColor(176, 0, 0));
    changedLabel->setPalette(red);
    changedLabel->hide();

    list = new QListWidget(this);
    list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setUniformItemSizes(true);

    //: Copies the offsets found (up to 100,000), one per line, to the clipboard.
    copyButton = new QPushButton(tr("Копировать смещения"), this);
    copyButton->setEnabled(false);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(stateLabel, 1);
    bottom->addWidget(copyButton);
    auto* column = new QVBoxLayout(this);
    column->addWidget(headerLabel);
    column->addWidget(changedLabel);
    column->addWidget(list, 1);
    column->addLayout(bottom);
    resize(980, 520);

    connect(copyButton, &QPushButton::clicked, this, [this] { Guarded([&] { onCopy(); }); });
}

OccurrencesWindow::~OccurrencesWindow() = default;

// Can be called again: it drops the running search and the former results first. The label for a
// changed file is left as it is until finished() decides anew.
void OccurrencesWindow::search() {
    task_.Cancel();
    done_ = false;
    total_.reset();
    offsets_.clear();
    list->clear();
    copyButton->setEnabled(false);
    //: While the file is being searched.
    stateLabel->setText(tr("Ищется…"));
    // The query and the hook are copied, so the worker does not read the window's members while
    // this thread may change them. `this` is captured just for the posted call.
    task_.Start(
        [this, query = query_, hook = pieceSearched](const BackgroundTask::Context& context) {
            auto result = std::make_shared<Result>();
            Work(context.StopToken(), query, hook, *result);
            context.Post([this, result] { finished(result); });
        });
}

// Runs on the worker's thread: reads the file and touches nothing of the window.
void OccurrencesWindow::Work(const std::stop_token& stop, const OccurrenceQuery& query,
                             const std::function<void(const std::stop_token&)>& hook,
                             Result& result) {
    try {
        result.stamp = FileStamp::Of(query.path);
        std::optional<AnalysedFile> file = AnalysedFile::Open(query.path);
        // Open() can return nothing instead of throwing. Turning that into a FileError with ENOENT
        // lets finished() treat it like other failures.
        if (!file)
            throw FileError("Cannot open file", query.path, FileErrorKind::kOpen,
                            std::strerror(ENOENT), ENOENT);
        // The limit is the largest 64-bit number, so the count goes on after the stored offsets
        // are full.
        result.total = FindInFile(
            *file, query.pattern, std::numeric_limits<std::uint64_t>::max(),
            [&](std::span<const std::uint64_t> batch) {
                // The inner min keeps the unsigned subtraction from wrapping. With 99,990 offsets
                // stored and a batch of 50, room is 10 and the other 40 are merely counted.
                const std::size_t room = kCopied - std::min(kCopied, result.offsets.size());
                const std::size_t n = std::min(room, batch.size());
                result.offsets.insert(result.offsets.end(), batch.begin(),
                                      batch.begin() + static_cast<std::ptrdiff_t>(n));
            },
            stop,
            [&](std::uint64_t, std::uint64_t) {
                if (hook) hook(stop);
            });
        const std::size_t listed = std::min(kListed, result.offsets.size());
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < listed; ++i) {
            // Each listed line costs a read of its own, so a stop is checked for before each one.
            if (stop.stop_requested()) throw AnalysisStopped();
            const std::uint64_t offset = result.offsets[i];
            // Stepping back by at most `offset` keeps the start from wrapping below 0: offset 100
            // starts at 92, offset 3 at 0.
            const std::uint64_t from =
                offset -
                std::min<std::uint64_t>(offset, static_cast<std::uint64_t>(kContextBefore));
            // Cut at the end of the file: in a file of 100 bytes, offset 99 starts at 91 and gets
            // 9 bytes, not 24.
            bytes.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(kContextBytes, file->Length() - from)));
            file->ReadAt(from, bytes);
            result.lines << LineOf(offset, query.pattern.size(), from, bytes);
        }
    } catch (const AnalysisStopped&) {
        result.stopped = true;
    } catch (...) {
        // An exception must not leave the worker's thread, so it travels in the Result and
        // finished() rethrows it.
        result.error = std::current_exception();
    }
}

QString OccurrencesWindow::LineOf(std::uint64_t offset, std::size_t length, std::uint64_t from,
                                  const std::vector<std::uint8_t>& bytes) {
    QString hex;
    QString text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint64_t at = from + i;
        const bool first = at == offset;
        const bool last = at + 1 == offset + length;
        // The bracket takes the place of the space before the byte, so the columns stay in line.
        // With offset 10, length 2 and from 2, it opens at index 8 and closes at index 9.
        if (first) {
            hex += QLatin1Char('[');
        } else if (i != 0) {
            hex += QLatin1Char(' ');
        }
        hex += QString::number(bytes[i], 16).rightJustified(2, QLatin1Char('0')).toUpper();
        if (last) hex += QLatin1Char(']');
        const bool printable = bytes[i] >= 0x20 && bytes[i] < 0x7F;
        text += printable ? QChar(bytes[i]) : QChar(u'·');
    }
    // The four strings go into one arg() call, which replaces the markers in a single pass; a "%1"
    // among the file's own bytes is thus left alone. The hex column is 73 wide: 48 digits, 23
    // spaces and "]" make 72, and a "[" at index 0, which replaces no space, adds one.
    return QStringLiteral("%1  0x%2  %3  %4")
        .arg(QString::number(offset).rightJustified(12),
             QString::number(offset, 16).toUpper().rightJustified(10, QLatin1Char('0')),
             hex.leftJustified(kContextBytes * 3 + 1), text);
}

void OccurrencesWindow::finished(const std::shared_ptr<Result>& result) {
    // Set before the hook runs, so searching() is already false inside it.
    done_ = true;
    stateLabel->clear();
    if (searchEnded) searchEnded(result->stopped);
    if (result->stopped) return;
    if (result->error) {
        //: The search ended with an error, which a message box then shows.
        stateLabel->setText(tr("Поиск не удался"));
        std::rethrow_exception(result->error);
    }
    total_ = result->total;
    offsets_ = std::move(result->offsets);
    list->addItems(result->lines);
    copyButton->setEnabled(!offsets_.empty());
    //: %1 how often the bytes occur in the file; %2 how many of them are listed.
    stateLabel->setText(*total_ > kListed
                            ? tr("Всего: %1; показаны первые %2").arg(*total_).arg(kListed)
                            : tr("Всего: %1").arg(*total_));
    // Either sign is enough: another stamp, or another count, such as 11 hits where the table had
    // 12. Without a drawn stamp the count alone decides. A stamp that could not be taken now
    // differs from a drawn one and counts as a change.
    const bool changed =
        (query_.drawnStamp && result->stamp != query_.drawnStamp) || *total_ != query_.tableCount;
    changedLabel->setVisible(changed);
    if (!changed) return;
    //: The file on disk differs from the one drawn; %1 is the count the table showed.
    changedLabel->setText(tr("Файл изменился с тех пор, как был нарисован: смещения найдены в "
                             "нынешнем файле, а в таблице было %1.")
                              .arg(query_.tableCount));
}

// Copies the stored offsets, up to kCopied, whatever is selected in the list. Each line ends in a
// newline, the last one too.
void OccurrencesWindow::onCopy() {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(offsets_.size()));
    for (const std::uint64_t offset : offsets_) lines << QString::number(offset);
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void OccurrencesWindow::closeEvent(QCloseEvent* event) {
    // The worker is stopped at the close itself, ahead of the deletion that follows it.
    task_.Stop();
    QWidget::closeEvent(event);
}

}  // namespace bytedist
