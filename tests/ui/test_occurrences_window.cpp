// Where an entry occurs, on the offscreen platform: the image menu's entries for a column, the
// window's list and total against the plain search and the table's count, the copied offsets,
// a file changed since it was drawn, and a close that stops the search.

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "platform/image.h"
#include "run/readout.h"
#include "stats/find.h"
#include "tests/support/error_boxes.h"
#include "tests/support/runs.h"
#include "ui/main_window.h"
#include "ui/occurrences_window.h"

using bytedist::theMainWindow;
using bytedist::test_support::WaitForRuns;

namespace {

// Checks a table entry's occurrences from the image menu through to the clipboard. A test writes
// seeded random bytes to a temporary folder, lets the main window draw them, picks a column that
// has entries and starts the search from there. What the window then holds is compared with a
// search over the same bytes kept in memory, which is why this helper returns its input. Drawing
// and searching both go on after the call that starts them, so the drawn tables are read only
// after WaitForRuns, and results only once searching() is false.
std::vector<std::uint8_t> Write(const QString& path, const std::vector<std::uint8_t>& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the fixture");
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return bytes;
}

// Bytes of eight values: every column that shows one of them holds it thousands of times, its
// pairs hundreds and its triples tens, so the list is cut at 1,000 for some entries and not for
// others.
std::vector<std::uint8_t> Skewed(std::size_t n, unsigned seed) {
    // The product is taken after the remainder, so the values run from 0x41 to 0x41 + 7 * 3 = 0x56
    // in steps of 3. A fixed seed gives the same file on each run.
    std::vector<std::uint8_t> bytes(n);
    std::mt19937 random(seed);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(0x41 + random() % 8 * 3);
    return bytes;
}

}  // namespace

class OccurrencesWindowTest : public bytedist::test_support::ErrorBoxTest {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<bytedist::Windows> windows_;

    // The main window with the files drawn.
    void Draw(const std::vector<std::string>& paths) {
        windows_ = std::make_unique<bytedist::Windows>();
        theMainWindow->setOpenedFiles(paths);
        theMainWindow->show();
        // The drawn tables are read straight after Draw, so the run has to be over before it
        // returns.
        WaitForRuns(theMainWindow);
    }

    // A point of the image whose column shows an entry of every table for the first file.
    std::optional<std::pair<QPoint, std::size_t>> ColumnWithEntries() const {
        // Walks the middle row of the image from left to right. Points outside the plot yield no
        // column and are passed over. The size test stands before the indexing, so a column beyond
        // the end of a table counts as having no entry. The result is empty if no column
        // qualifies, and callers check for that.
        const auto& drawn = theMainWindow->session().Drawn();
        for (int x = 0; x < drawn.width; ++x) {
            const int y = drawn.height / 2;
            const std::optional<std::size_t> column =
                bytedist::ReadoutColumn(drawn.width, drawn.height, drawn.scale, x, y);
            if (!column) continue;
            bool all = true;
            for (const auto& entries : drawn.files[0].columns)
                all = all && *column < entries.size() && entries[*column].count != 0;
            if (all) return std::pair{QPoint(x, y), *column};
        }
        return std::nullopt;
    }

private slots:
    void initTestCase() {
        ErrorBoxTest::initTestCase();
        QVERIFY(dir_.isValid());
    }

    void cleanup() {
        windows_.reset();
        ErrorBoxTest::cleanup();
    }

    void theListForAColumnHoldsEveryOffsetOfItsEntries() {
        // With eight equally likely values, 300000 bytes hold a given byte about 37500 times, a
        // pair about 4690 times and a triple about 590 times. The first two lists are therefore
        // cut at 1000 rows and the third is shown whole.
        const std::vector<std::uint8_t> content = Write(dir_.filePath("skewed"), Skewed(300000, 3));
        Write(dir_.filePath("second"), Skewed(5000, 4));
        Draw({dir_.filePath("skewed").toStdString(), dir_.filePath("second").toStdString()});
        QCOMPARE(theMainWindow->occurrencesMenu->title(), QStringLiteral("Где встречается"));

        // Outside the plot there is nothing to search.
        theMainWindow->fillOccurrencesMenu(QPoint(0, 0));
        QVERIFY(!theMainWindow->occurrencesMenu->isEnabled());

        const auto found = ColumnWithEntries();
        QVERIFY(found.has_value());
        const auto [point, column] = *found;
        theMainWindow->fillOccurrencesMenu(point);
        QVERIFY(theMainWindow->occurrencesMenu->isEnabled());
        // Separators are left out so that positions 0, 1 and 2 are the first file's byte, pair and
        // triple. The loop below uses the same number for the menu entry and for its table.
        QList<QAction*> entries;
        for (QAction* action : theMainWindow->occurrencesMenu->actions())
            if (!action->isSeparator()) entries << action;
        // Only a lower bound: the column was chosen for the first file's entries, and the second
        // file may have fewer there.
        QVERIFY(entries.size() >= 3);  // the first file's byte, pair and triple, then the second's
        QVERIFY(entries[0]->text().startsWith(QStringLiteral("байт ")));
        QVERIFY(entries[1]->text().startsWith(QStringLiteral("пара ")));
        QVERIFY(entries[2]->text().startsWith(QStringLiteral("тройка ")));

        for (int t = 0; t < 3; ++t) {
            const bytedist::Entry entry =
                theMainWindow->session().Drawn().files[0].columns[t][column];
            QVERIFY(
                entries[t]->text().endsWith(QStringLiteral("(количество %1)").arg(entry.count)));
            entries[t]->trigger();
            // A QPointer turns null when the window is destroyed, which is what the wait at the
            // end of the round relies on.
            QPointer<bytedist::OccurrencesWindow> window = theMainWindow->occurrencesWindow;
            QVERIFY(!window.isNull());
            QTRY_VERIFY_WITH_TIMEOUT(!window->searching(), 60000);

            std::vector<std::uint8_t> pattern;
            // The index holds the entry's bytes with the first one highest. For a triple, t = 2
            // gives shifts 16, 8 and 0, so 0x414456 becomes 41 44 56; for a single byte only shift
            // 0 is used.
            for (int shift = 8 * t; shift >= 0; shift -= 8)
                pattern.push_back(static_cast<std::uint8_t>(entry.index >> shift));
            const std::vector<std::uint64_t> want = bytedist::FindLiteral(content, pattern);
            QCOMPARE(window->total(), std::optional<std::uint64_t>(entry.count));
            // Ties the two references together: the count from the drawn table must equal the
            // number of hits of the plain search.
            QCOMPARE(std::uint64_t{want.size()}, entry.count);
            QCOMPARE(window->offsets(), want);
            const auto listed = std::min<std::size_t>(want.size(), 1000);
            QCOMPARE(static_cast<std::size_t>(window->list->count()), listed);
            // Every 97th row is enough of a sample: a full list of 1000 is checked at rows 0, 97
            // and so on up to 970.
            for (std::size_t i = 0; i < listed; i += 97) {
                // Up to 8 bytes precede the hit and the excerpt is at most 24 bytes long. Taking
                // the smaller of the offset and 8 keeps the unsigned subtraction from wrapping:
                // offset 5 starts at 0, offset 100 at 92. Near the end the excerpt is cut at the
                // file's size.
                const std::uint64_t from = want[i] - std::min<std::uint64_t>(want[i], 8);
                const std::vector<std::uint8_t> around(
                    content.begin() + static_cast<long>(from),
                    content.begin() +
                        static_cast<long>(std::min<std::uint64_t>(from + 24, content.size())));
                QCOMPARE(
                    window->list->item(static_cast<int>(i))->text(),
                    bytedist::OccurrencesWindow::LineOf(want[i], pattern.size(), from, around));
            }
            QVERIFY(window->stateLabel->text().startsWith(
                QStringLiteral("Всего: %1").arg(entry.count)));
            QVERIFY(window->changedLabel->isHidden());

            // The copy holds every offset as a decimal number on its own line, including those
            // beyond the 1000 listed rows.
            window->copyButton->click();
            const QStringList copied =
                QGuiApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QCOMPARE(static_cast<std::size_t>(copied.size()), want.size());
            QCOMPARE(copied.front().toULongLong(), want.front());
            QCOMPARE(copied.back().toULongLong(), want.back());
            window->close();
            // The old window must be gone before the next round, so that the pointer taken there
            // belongs to the new one.
            QTRY_VERIFY(window.isNull());
        }

        // The file changed since it was drawn: the window says so.
        std::vector<std::uint8_t> longer = content;
        // The appended bytes come from content, because inserting a vector's own range into itself
        // is not allowed. The file grows from 300000 to 301000 bytes, but nothing is redrawn, so
        // the menu entry still stands for the old contents.
        longer.insert(longer.end(), content.begin(), content.begin() + 1000);
        Write(dir_.filePath("skewed"), longer);
        entries[0]->trigger();
        QPointer<bytedist::OccurrencesWindow> window = theMainWindow->occurrencesWindow;
        QTRY_VERIFY_WITH_TIMEOUT(!window->searching(), 60000);
        QVERIFY(!window->changedLabel->isHidden());
        QVERIFY(window->changedLabel->text().startsWith(QStringLiteral("Файл изменился")));
        window->close();
    }

    void closingTheWindowStopsTheSearch() {
        // 3145728 bytes. The file has to span more than one piece, or the final count of 1 would
        // prove nothing.
        Write(dir_.filePath("large"), Skewed(std::size_t{3} << 20, 5));
        Draw({dir_.filePath("large").toStdString()});
        const auto found = ColumnWithEntries();
        QVERIFY(found.has_value());
        // Atomic because the worker's hook writes them while the test polls. The hook refers to
        // these locals, so the window must be gone before the function returns.
        std::atomic<int> pieces{0};
        std::atomic<bool> sawStop{false};
        // Set before the search is started, so that the hook is in place when the first piece is
        // reported.
        theMainWindow->occurrencesWindowMade = [&](bytedist::OccurrencesWindow& made) {
            made.pieceSearched = [&](const std::stop_token& stop) {
                // The first piece waits until the window asks the worker to stop.
                if (pieces++ > 0) return;
                sawStop = bytedist::test_support::HoldUntilStopped(stop);
            };
        };
        // onOccurrences is given a file and a table but no column; that comes from the point the
        // menu was last filled for, so this call goes first.
        theMainWindow->fillOccurrencesMenu(found->first);
        theMainWindow->onOccurrences(0, bytedist::Table::kByte);
        QPointer<bytedist::OccurrencesWindow> window = theMainWindow->occurrencesWindow;
        QVERIFY(!window.isNull());
        // A count of 1 means the worker is held inside its first piece, so the close below surely
        // falls in the middle of a search.
        QTRY_VERIFY_WITH_TIMEOUT(pieces.load() == 1, 60000);
        QVERIFY(window->searching());
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 60000);
        QVERIFY(sawStop.load());
        QCOMPARE(pieces.load(), 1);  // the second piece was never read
    }
};

QTEST_MAIN(OccurrencesWindowTest)
#include "test_occurrences_window.moc"
