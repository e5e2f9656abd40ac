// The window of pair maps, on the offscreen platform: opened from the image menu, a tab per drawn
// file and the difference tab for two, the map's cells, and what hovering over a cell shows.

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "diagram/pair_map.h"
#include "platform/image.h"
#include "tests/support/error_boxes.h"
#include "tests/support/runs.h"
#include "ui/main_window.h"
#include "ui/pair_map_window.h"

using bytedist::theMainWindow;
using bytedist::test_support::WaitForRuns;

namespace {

// Checks pair maps on two six-byte files whose five pairs can be counted by hand. Open draws the
// files, triggers the menu action and waits for the maps; the tests then compare pixels, or the
// text for a cell asked for directly and through a mouse move. Drawing must be finished before the
// action is triggered, because the action is disabled while nothing is drawn. Two tests do these
// steps themselves, since they have to act or look between drawing and the end of Open's wait.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the fixture");
    file.write(bytes);
}

}  // namespace

class PairMapWindowTest : public bytedist::test_support::ErrorBoxTest {
    Q_OBJECT

    QTemporaryDir dir_;
    // Rebuilt by the tests and dropped in cleanup, while the files "a" and "b" are written once
    // and shared. Tests that need another file state write a file of their own.
    std::unique_ptr<bytedist::Windows> windows_;

    // The main window with the files drawn, and the pair map window its menu opened, once its
    // maps are shown.
    bytedist::PairMapWindow* Open(const std::vector<std::string>& names) {
        windows_ = std::make_unique<bytedist::Windows>();
        std::vector<std::string> paths;
        for (const std::string& name : names)
            paths.push_back(dir_.filePath(QString::fromStdString(name)).toStdString());
        theMainWindow->setOpenedFiles(paths);
        theMainWindow->show();
        WaitForRuns(theMainWindow);
        // A failed QVERIFY executes a bare return, which a function returning a pointer cannot
        // contain, hence the lambda. Failure leaves only the lambda: it is recorded, and Open
        // carries on.
        [&] { QVERIFY(theMainWindow->pairMapAction->isEnabled()); }();
        theMainWindow->pairMapAction->trigger();
        bytedist::PairMapWindow* window = theMainWindow->pairMapWindow;
        if (window == nullptr) return nullptr;
        // After a timeout the window is still returned, with the failure already recorded.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(window->ready(), 30000); }();
        return window;
    }

    // Moves the mouse over the cell of pair (first, second) of a tab's map.
    static void Hover(bytedist::PairMapWindow& window, int tab, int first, int second) {
        const int cell = bytedist::PairMapWindow::kCell;
        // The first byte selects the row and the second the column, so they swap places in the
        // point. MZ is row 0x4d = 77 and column 0x5a = 90. The extra pixel moves the point off the
        // cell's corner.
        const QPoint point = window.mapOrigin() + QPoint(second * cell + 1, first * cell + 1);
        QMouseEvent move(QEvent::MouseMove, point, window.mapView(tab)->mapToGlobal(point),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // sendEvent returns after the event has been handled, so the readout can be checked at
        // once.
        QApplication::sendEvent(window.mapView(tab), &move);
    }

private slots:
    void initTestCase() {
        ErrorBoxTest::initTestCase();
        QVERIFY(dir_.isValid());
        // a: MZ 2, ZM 1, Za 1, ab 1 of 5 pairs; b: MZ 1, Za 2, ab 1, bZ 1 of 5.
        Write(dir_.filePath("a"), "MZMZab");
        Write(dir_.filePath("b"), "MZabZa");
    }

    void cleanup() {
        windows_.reset();
        ErrorBoxTest::cleanup();
    }

    void theMenuEntryOpensAMapPerFileAndTheDifference() {
        windows_ = std::make_unique<bytedist::Windows>();
        QCOMPARE(theMainWindow->pairMapAction->text(), QStringLiteral("Карта пар…"));
        QVERIFY(!theMainWindow->pairMapAction->isEnabled());  // nothing drawn yet

        bytedist::PairMapWindow* window = Open({"a", "b"});
        QVERIFY(window != nullptr);
        QVERIFY(window->isVisible());
        QCOMPARE(window->tabs->count(), 3);
        QCOMPARE(window->tabs->tabText(0), QStringLiteral("[1] a"));
        QCOMPARE(window->tabs->tabText(1), QStringLiteral("[2] b"));
        // The difference is second minus first, which also fixes the signs in the hover texts.
        QCOMPARE(window->tabs->tabText(2), QStringLiteral("Разница [2] − [1]"));

        // The cells: MZ, twice in a, is the lightest; a pair that never occurs is black; the
        // difference is black where the shares are equal (ab, a fifth in both).
        const auto pixel = [&](int tab, int first, int second) {
            // Here the cell's top left pixel is read, with the second byte again giving x and the
            // first y.
            const QPoint p = window->mapOrigin() + QPoint(second * bytedist::PairMapWindow::kCell,
                                                          first * bytedist::PairMapWindow::kCell);
            return window->mapView(tab)->Picture().Pixel(p.x(), p.y());
        };
        // In these files a count of 2 is the top of the scale and a count of 1 the bottom. An
        // absent pair has a colour of its own instead of the scale's lowest.
        QCOMPARE(pixel(0, 'M', 'Z'), bytedist::kViridis[255]);
        QCOMPARE(pixel(1, 'M', 'Z'), bytedist::kViridis[0]);  // once, on the scale of 2
        QCOMPARE(pixel(0, 'b', 'Z'), bytedist::kPairMapZero);
        QCOMPARE(pixel(2, 'a', 'b'), bytedist::kPairMapZero);
        // MZ has 2 of 5 pairs in a and 1 of 5 in b, 20 points less; Za has 1 of 5 and then 2 of 5,
        // 20 points more. No pair differs by more than that, so both reach level 255, each in the
        // hue of the file that has more.
        QCOMPARE(pixel(2, 'M', 'Z'), bytedist::DiffLevelColour(bytedist::kFirstMoreHue, 255));
        QCOMPARE(pixel(2, 'Z', 'a'), bytedist::DiffLevelColour(bytedist::kSecondMoreHue, 255));
    }

    // Qt Test runs the function below once per row and calls cleanup after each, so every row
    // opens fresh windows.
    void hoveringShowsThePairItsCountAndShare_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<QString>("text");
        QTest::newRow("a's MZ") << 0 << 0x4d << 0x5a
                                << QStringLiteral("4d 5a  \"MZ\"   число: 2, доля: 40.000000 %");
        QTest::newRow("b's MZ") << 1 << 0x4d << 0x5a
                                << QStringLiteral("4d 5a  \"MZ\"   число: 1, доля: 20.000000 %");
        // A pair that never occurs still gets a full readout, and bytes 00 and ff appear as dots.
        QTest::newRow("absent") << 0 << 0x00 << 0xff
                                << QStringLiteral("00 ff  \"..\"   число: 0, доля: 0.000000 %");
        // The difference is in shares, not counts: 20 % - 40 % = -20 %.
        QTest::newRow("a more") << 2 << 0x4d << 0x5a
                                << QStringLiteral(
                                       "4d 5a  \"MZ\"   [1]: 2 (40.000000 %), [2]: 1 (20.000000 "
                                       "%), разница: -20.000000 %");
        QTest::newRow("b more") << 2 << 0x5a << 0x61
                                << QStringLiteral(
                                       "5a 61  \"Za\"   [1]: 1 (20.000000 %), [2]: 2 (40.000000 "
                                       "%), разница: +20.000000 %");
        // Equal shares, 1 of 5 in both files, are put into words instead of a signed zero.
        QTest::newRow("equal") << 2 << 0x61 << 0x62
                               << QStringLiteral(
                                      "61 62  \"ab\"   [1]: 1 (20.000000 %), [2]: 1 (20.000000 "
                                      "%), доли равны");
    }

    void hoveringShowsThePairItsCountAndShare() {
        QFETCH(int, tab);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(QString, text);
        bytedist::PairMapWindow* window = Open({"a", "b"});
        QVERIFY(window != nullptr);
        // The text is asked for directly before the mouse is involved, so a wrong text can be told
        // from a point that hits the wrong cell.
        QCOMPARE(window->readoutText(tab, first, second), text);
        window->tabs->setCurrentIndex(tab);
        Hover(*window, tab, first, second);
        QCOMPARE(window->readoutLabel->text(), text);
        // Off the map, the readout is empty.
        const QPoint outside = window->mapOrigin() - QPoint(3, 3);
        // This move has to follow the one over a cell: the label held text until now, so finding
        // it empty shows that leaving the map clears it.
        QMouseEvent move(QEvent::MouseMove, outside, window->mapView(tab)->mapToGlobal(outside),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window->mapView(tab), &move);
        QCOMPARE(window->readoutLabel->text(), QString());
    }

    void countsTheMainWindowKeepsAreNotReadAgain() {
        // The cache keeps what was read only of a file that changed more than two seconds before.
        Write(dir_.filePath("settled"), "MZMZab");
        // Drawing must come after the wait, as the file has to be old enough when it is read; 2100
        // ms leaves 100 ms to spare.
        QTest::qWait(2100);
        windows_ = std::make_unique<bytedist::Windows>();
        theMainWindow->setOpenedFiles({dir_.filePath("settled").toStdString()});
        theMainWindow->show();
        WaitForRuns(theMainWindow);
        // Checked first so that a missing cache entry fails here and not as a window that is slow
        // to get ready.
        QVERIFY(theMainWindow->session().Cache().Holds(dir_.filePath("settled").toStdString()));
        theMainWindow->pairMapAction->trigger();
        bytedist::PairMapWindow* window = theMainWindow->pairMapWindow;
        QVERIFY(window != nullptr);
        // Shown at once, from the counts handed over: nothing was left to read.
        QVERIFY(window->ready());
        QVERIFY(window->stateLabel->text().isEmpty());
        QCOMPARE(window->readoutText(0, 'M', 'Z'),
                 QStringLiteral("4d 5a  \"MZ\"   число: 2, доля: 40.000000 %"));
    }

    void aFileGoneSinceItWasDrawnIsNamedWithoutMaps() {
        windows_ = std::make_unique<bytedist::Windows>();
        // Drawn right after it is written, so by the two-second rule its counts are not kept, and
        // opening the maps needs the file again.
        Write(dir_.filePath("gone"), "MZMZab");
        theMainWindow->setOpenedFiles(
            {dir_.filePath("a").toStdString(), dir_.filePath("gone").toStdString()});
        theMainWindow->show();
        WaitForRuns(theMainWindow);
        QVERIFY(QFile::remove(dir_.filePath("gone")));
        // ready() stays false when a file cannot be read, so it cannot mark the end of the
        // attempt. The mapsShown hook does, and it is installed through pairMapWindowMade before
        // the action creates the window.
        bool shown = false;
        theMainWindow->pairMapWindowMade = [&](bytedist::PairMapWindow& made) {
            made.mapsShown = [&] { shown = true; };
        };
        theMainWindow->pairMapAction->trigger();
        bytedist::PairMapWindow* window = theMainWindow->pairMapWindow;
        QVERIFY(window != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(shown, 30000);
        QVERIFY(!window->ready());
        // One unreadable file leaves no tabs at all, not even for "a", which is still there.
        QCOMPARE(window->tabs->count(), 0);
        // Only the path and the colon are fixed; the reason after them is left open.
        QVERIFY2(window->stateLabel->text().startsWith(dir_.filePath("gone") + ": "),
                 qPrintable(window->stateLabel->text()));
    }

    void oneFileHasNoDifferenceTab() {
        bytedist::PairMapWindow* window = Open({"a"});
        QVERIFY(window != nullptr);
        QCOMPARE(window->tabs->count(), 1);
        // Tab 1 does not exist with a single file, and asking for its readout gives an empty text.
        QCOMPARE(window->readoutText(1, 0x4d, 0x5a), QString());
    }
};

QTEST_MAIN(PairMapWindowTest)
#include "test_pair_map_window.moc"
