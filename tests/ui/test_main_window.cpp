// The main window: its design, layout, runs, image and saving, on the offscreen platform.

#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "base/errors.h"
#include "platform/application.h"
#include "platform/gauge.h"
#include "platform/guard.h"
#include "platform/image.h"
#include "platform/panel.h"
#include "tests/support/error_boxes.h"
#include "tests/support/runs.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"

using bytedist::theFileDialog;
using bytedist::theMainWindow;
using bytedist::test_support::Box;
using bytedist::test_support::WaitForRuns;

namespace {

// Expected size of the image inside a window of the given client size. The first subtraction gives
// the panel (8 + 10 pixels across, 40 + 5 down), the second the image's margins within it. A
// client of 1011 by 534 gives 969 by 449; a 50 by 70 one gives 8 by 0, since negative results are
// clamped to zero.
QSize ExpectedImageSize(QSize client) {
    return {std::max(0, std::max(0, client.width() - 18) - 24),
            std::max(0, std::max(0, client.height() - 45) - 40)};
}

}  // namespace

// Test functions build their own window or windows and mostly reach them through the global
// theMainWindow, so the owning pointer must stay alive to the end of the function. Error boxes
// raised on the way are collected in boxes_, from where a test takes and counts them.
class MainWindowTest : public bytedist::test_support::ErrorBoxTest {
    Q_OBJECT

    std::vector<QSize> runs_;  // Image1's size at the start of each run

    // Both windows as start-up makes them, with every run recorded.
    std::unique_ptr<bytedist::Windows> MakeWindows() {
        // This has to come before the next line: making the Windows object is what sets
        // theMainWindow. The hook captures this test object and stays in place until a test
        // replaces it or the window goes away.
        auto windows = std::make_unique<bytedist::Windows>();
        theMainWindow->runStarting = [this](QSize size) { runs_.push_back(size); };
        return windows;
    }

private slots:
    void init() {
        // This init hides the one of the base class, so the base version has to be called by name.
        // Qt Test uses one object for the whole class, hence runs_ would otherwise carry sizes
        // over from the previous test.
        ErrorBoxTest::init();
        runs_.clear();
    }

    void failingRunsAreReportedAndTheLoopGoesOn() {
        auto windows = MakeWindows();
        theMainWindow->show();
        WaitForRuns(theMainWindow);
        // The throwing hook goes in only after the run caused by show() has finished, so the boxes
        // counted below come from the later changes alone.
        theMainWindow->runStarting = [](QSize) { throw bytedist::EZeroDivide(); };

        theMainWindow->scaleBox->setCurrentIndex(4);
        std::vector<Box> boxes = boxes_.Take();
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].text, std::string("Floating point division by zero."));

        // Each of the two runs of a size change reports its own error, and the layout still
        // follows the new size.
        theMainWindow->resize(900, 500);
        // The expected counts of one, two and one hold only because Take() also empties the list;
        // otherwise the first box would be counted again here.
        QCOMPARE(boxes_.Take().size(), std::size_t{2});
        QCOMPARE(theMainWindow->image->size(), ExpectedImageSize(QSize(900, 500)));

        // A failing handler dispatched by the event loop; the next event is still handled.
        bool nextHandled = false;
        // Queued calls are delivered from the event loop instead of from this function, so the
        // exception has to be dealt with on that path too. Both calls are posted before
        // processEvents() and arrive in posting order, which makes nextHandled proof that the loop
        // survived the failure.
        QMetaObject::invokeMethod(
            theMainWindow->scaleBox, [] { theMainWindow->scaleBox->setCurrentIndex(5); },
            Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            theMainWindow, [&] { nextHandled = true; }, Qt::QueuedConnection);
        QCoreApplication::processEvents();
        QCOMPARE(boxes_.Take().size(), std::size_t{1});
        QVERIFY(nextHandled);
    }

    void layoutFollowsTheSize_data() {
        // The rows step through the clamps. At 700 wide the panel is 682, less than the gauge's
        // 752 pixels of margins, so the gauge gets width 0. At 50 by 70 the image keeps 8 pixels
        // of width but no height. At 12 by 30 the panel itself is 0 by 0.
        QTest::addColumn<QSize>("client");
        QTest::newRow("designed") << QSize(1011, 534);
        QTest::newRow("larger") << QSize(1400, 760);
        QTest::newRow("narrower than the gauge's margins") << QSize(700, 300);
        QTest::newRow("smaller than the image's margins") << QSize(50, 70);
        QTest::newRow("tiny") << QSize(12, 30);
    }
    void layoutFollowsTheSize() {
        QFETCH(QSize, client);
        auto windows = MakeWindows();
        theMainWindow->show();
        // The designed row skips the resize and so checks the layout the window has from the
        // start.
        if (client != theMainWindow->size()) theMainWindow->resize(client);
        QCOMPARE(theMainWindow->size(), client);

        const int pw = std::max(0, client.width() - 8 - 10);
        const int ph = std::max(0, client.height() - 40 - 5);
        QCOMPARE(theMainWindow->diagramPanel->geometry(), QRect(8, 40, pw, ph));
        QCOMPARE(theMainWindow->image->geometry(), QRect(QPoint(16, 8), ExpectedImageSize(client)));
        const QRect label = theMainWindow->captionLabel->geometry();
        QCOMPARE(label.x(), 16);
        // The caption is tied to the panel's bottom edge with a gap of 12 pixels; its height
        // depends on the font, so only the gap is compared.
        QCOMPARE(ph - (label.y() + label.height()), 12);
        QCOMPARE(theMainWindow->gauge->geometry(),
                 QRect(672, ph - 8 - 17, std::max(0, pw - 752), 17));
        // The position is not clamped, unlike the gauge's width: with a panel of width 0 the box
        // is expected at x = -73, outside the panel.
        QCOMPARE(theMainWindow->scaleBox->geometry(), QRect(pw - 8 - 65, ph - 4 - 21, 65, 21));
        runs_.clear();
    }

    void designedWindow() {
        auto windows = MakeWindows();
        QCOMPARE(theMainWindow->size(), QSize(1011, 534));
        QCOMPARE(theMainWindow->pos(), QPoint(198, 124));
        QCOMPARE(theMainWindow->windowTitle(),
                 QStringLiteral("процентное распределение байт в файле."));
        QCOMPARE(theMainWindow->font().pixelSize(), 11);
        QCOMPARE(theMainWindow->chooseFilesButton->geometry(), QRect(8, 8, 105, 25));
        QCOMPARE(theMainWindow->chooseFilesButton->text(), QStringLiteral("Выбрать файлы"));
        QCOMPARE(theMainWindow->saveDiagramButton->geometry(), QRect(200, 8, 137, 25));
        QCOMPARE(theMainWindow->saveDiagramButton->text(), QStringLiteral("Сохранить диаграмму"));
        QCOMPARE(theMainWindow->diagramPanel->Caption(), QStringLiteral("График"));
        QCOMPARE(theMainWindow->captionLabel->text(),
                 QStringLiteral("Процентное распределение байт в файле."));
        // QRect::bottom() is y + height - 1, hence the + 1. The 489 is the panel's height at the
        // designed size, 534 - 40 - 5.
        QCOMPARE(theMainWindow->captionLabel->geometry().bottom() + 1, 489 - 12);

        QStringList entries;
        for (int i = 0; i < theMainWindow->scaleBox->count(); ++i)
            entries << theMainWindow->scaleBox->itemText(i);
        QCOMPARE(entries, QStringList({"100", "90", "80", "70", "60", "50", "40", "30", "20", "10",
                                       "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
        QCOMPARE(theMainWindow->scaleBox->currentText(), QStringLiteral("100"));
        QVERIFY(!theMainWindow->scaleBox->isEditable());
        QCOMPARE(theMainWindow->gauge->MinValue(), 0);
        QCOMPARE(theMainWindow->gauge->MaxValue(), 100);
        QCOMPARE(theMainWindow->gauge->Progress(), 0);
        QVERIFY(!theMainWindow->image->HasPicture());
        QVERIFY(theMainWindow->session().Tables() != nullptr);

        theMainWindow->show();
        QCOMPARE(theMainWindow->focusWidget(), theMainWindow->chooseFilesButton);
        std::vector<QWidget*> tabOrder;
        QWidget* w = theMainWindow->chooseFilesButton;
        // The focus chain is a ring that also holds widgets Tab never stops at, so those are
        // filtered out. The loop tests its condition at the end because it starts and finishes at
        // the same button, which must itself be recorded once.
        do {
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(theMainWindow))
                tabOrder.push_back(w);
            w = w->nextInFocusChain();
        } while (w != theMainWindow->chooseFilesButton);
        QCOMPARE(tabOrder,
                 (std::vector<QWidget*>{theMainWindow->chooseFilesButton, theMainWindow->scaleBox,
                                        theMainWindow->saveDiagramButton}));
        runs_.clear();
    }

    void failedAllocationStillMakesTheWindow() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer reserves the address space this test limits");
#else
        // Warm up fonts and style so that only the tables need new address space.
        { auto warm = bytedist::MakeWindow(theMainWindow); }
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_AS, &before), 0);
        QFile status(QStringLiteral("/proc/self/status"));
        QVERIFY(status.open(QIODevice::ReadOnly));
        std::uint64_t used = 0;
        // The kernel gives VmSize in kB, after a label of seven characters. A line with the value
        // 204800 kB thus becomes 209715200 bytes, the unit setrlimit expects.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                used = line.mid(7).trimmed().split(' ')[0].toULongLong() * 1024;
        QVERIFY(used > 0);
        // Room for the window but not for the 64 MiB table of triples.
        rlimit limited = before;
        // RLIMIT_AS caps the whole address space, so the allowance is added to what is already in
        // use. Only the soft limit is lowered; with the hard limit untouched, the process may
        // raise it again afterwards.
        limited.rlim_cur = used + 32 * 1024 * 1024;
        QCOMPARE(setrlimit(RLIMIT_AS, &limited), 0);
        auto form = bytedist::MakeWindow(theMainWindow);
        // The old limit comes back before the checks below, because a failing QVERIFY or QCOMPARE
        // returns at once and would leave the remaining tests short of address space.
        setrlimit(RLIMIT_AS, &before);

        QVERIFY(form != nullptr);
        QCOMPARE(theMainWindow, form.get());
        // The window exists and is registered in theMainWindow even though its tables are missing,
        // so a null Tables() is a state that users of the session must expect.
        QVERIFY(form->session().Tables() == nullptr);
        const std::vector<Box> boxes = boxes_.Take();
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].text, std::string("External exception EEFFACE."));
#endif
    }

    void firstShowAndSizeChangeRuns() {
        auto windows = MakeWindows();
        QVERIFY(runs_.empty());
        theMainWindow->show();
        // Compared before any waiting: the hook has already been called by the time show()
        // returns, with the image at its designed size.
        QCOMPARE(runs_, std::vector<QSize>{QSize(969, 449)});
        WaitForRuns(theMainWindow);

        // One change of size: first at the image's old size, then at its new size.
        runs_.clear();
        theMainWindow->resize(1100, 600);
        WaitForRuns(theMainWindow);
        QCOMPARE(runs_, (std::vector<QSize>{QSize(969, 449), QSize(1058, 515)}));
        // Lets pending events through to show that no third run follows late.
        QCoreApplication::processEvents();
        QCOMPARE(runs_.size(), std::size_t{2});

        runs_.clear();
        // Neither a resize to the current size nor a second show counts as a change, so the run
        // made on showing belongs to the first show alone.
        theMainWindow->resize(1100, 600);
        theMainWindow->hide();
        theMainWindow->show();
        QVERIFY(runs_.empty());
    }

    void noRunWithoutTheDialog() {
        auto form = bytedist::MakeWindow(theMainWindow);
        // MakeWindow() creates the main window without the file dialog, in contrast to Windows.
        // Showing, resizing and changing the scale then start no run, while the layout still
        // follows the size.
        QVERIFY(theFileDialog == nullptr);
        form->runStarting = [this](QSize size) { runs_.push_back(size); };
        form->show();
        form->resize(800, 400);
        form->scaleBox->setCurrentIndex(1);
        QVERIFY(runs_.empty());
        QCOMPARE(form->image->size(), ExpectedImageSize(QSize(800, 400)));
    }

    void scaleChangeMakesOneRun() {
        auto windows = MakeWindows();
        theMainWindow->show();
        WaitForRuns(theMainWindow);
        runs_.clear();
        QComboBox* scale = theMainWindow->scaleBox;

        // Index 3 is the entry 70. Down moves to 60, and two Ups lead through 70 to 80, so with
        // this first change there are four runs in total, one per change of selection.
        scale->setCurrentIndex(3);
        QCOMPARE(runs_.size(), std::size_t{1});
        WaitForRuns(theMainWindow);
        QTest::keyClick(scale, Qt::Key_Down);
        WaitForRuns(theMainWindow);
        QCOMPARE(scale->currentText(), QStringLiteral("60"));
        QCOMPARE(runs_.size(), std::size_t{2});
        QTest::keyClick(scale, Qt::Key_Up);
        WaitForRuns(theMainWindow);
        QTest::keyClick(scale, Qt::Key_Up);
        WaitForRuns(theMainWindow);
        QCOMPARE(scale->currentText(), QStringLiteral("80"));
        QCOMPARE(runs_.size(), std::size_t{4});
        // No change of selection, no run.
        scale->setCurrentIndex(0);
        // Going to index 0 is a change and makes a run of its own, which is waited for and
        // cleared. Up and Home then leave the selection on the first entry.
        WaitForRuns(theMainWindow);
        runs_.clear();
        QTest::keyClick(scale, Qt::Key_Up);
        QTest::keyClick(scale, Qt::Key_Home);
        QVERIFY(runs_.empty());
    }

    void imageShowsItsPictureUnscaled() {
        auto form = bytedist::MakeWindow(theMainWindow);
        form->show();
        // Pixels are read from a shot of the whole window, so the image's corner is mapped to
        // window coordinates. The masks below drop the alpha byte that QImage::pixel() returns
        // along with the colour.
        const QPoint origin = form->image->mapTo(form.get(), QPoint(0, 0));
        QImage shot = form->grab().toImage();
        QCOMPARE(shot.pixel(origin) & 0xFFFFFF, 0u);  // the black panel shows through

        // The first call of Picture() creates the picture, and later calls return the same object,
        // as the address comparison checks.
        bytedist::TBitmap& picture = form->image->Picture();
        QVERIFY(form->image->HasPicture());
        QCOMPARE(&form->image->Picture(), &picture);
        picture.SetSize(3, 2);
        std::fill(picture.Pixels(), picture.Pixels() + 6, 0xFFFFFFu);
        // In a picture 3 wide, index 5 is row 1, column 2, which is the point (2, 1) checked
        // below. The points (3, 0) and (0, 2) lie just past its edges and must stay black, which
        // they would not if the picture were stretched.
        picture.Pixels()[5] = 0x00FF00;
        form->image->update();
        shot = form->grab().toImage();
        QCOMPARE(shot.pixel(origin) & 0xFFFFFF, 0xFFFFFFu);
        QCOMPARE(shot.pixel(origin + QPoint(2, 1)) & 0xFFFFFF, 0x00FF00u);
        QCOMPARE(shot.pixel(origin + QPoint(3, 0)) & 0xFFFFFF, 0u);
        QCOMPARE(shot.pixel(origin + QPoint(0, 2)) & 0xFFFFFF, 0u);
    }

    void saveAppendsBmp_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << "report"
                                      << "report.bmp";
        QTest::newRow("bmp extension") << "report.bmp"
                                       << "report.bmp.bmp";
        QTest::newRow("other extension") << "report.txt"
                                         << "report.txt.bmp";
    }
    void saveAppendsBmp() {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto form = bytedist::MakeWindow(theMainWindow);
        form->image->Picture().SetSize(4, 3);
        // Stands in for the save dialog and answers with the typed name. The suffix is added
        // whatever the name ends in, so report.bmp is written as report.bmp.bmp.
        form->askSavePath = [&](QWidget*, const QString&) { return dir.filePath(typed); };
        form->saveDiagramButton->click();
        QVERIFY(QFile::exists(dir.filePath(written)));
        QVERIFY(!QFile::exists(dir.filePath(typed)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }

    void saveRemembersThePathAndWritesNothingWithoutAPicture() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto form = bytedist::MakeWindow(theMainWindow);
        QStringList offered;
        std::optional<QString> answer = dir.filePath("first");
        // The answer is captured by reference, so changing it between clicks changes what the next
        // click receives; an empty optional means the user cancelled.
        form->askSavePath = [&](QWidget*, const QString& last) {
            offered << last;
            return answer;
        };
        form->saveDiagramButton->click();  // no run yet: no picture, nothing written
        QVERIFY(!form->image->HasPicture());
        QVERIFY(QDir(dir.path()).isEmpty());

        answer.reset();  // cancelled
        form->saveDiagramButton->click();
        form->image->Picture().SetSize(2, 2);
        answer = dir.filePath("second");
        form->saveDiagramButton->click();
        form->saveDiagramButton->click();
        // The first click writes nothing, yet its path is offered on the second. Cancelling keeps
        // that path, so the third click is offered it again. The remembered path is the one typed,
        // without the added suffix, and the fourth click writes second.bmp over itself.
        QCOMPARE(offered, QStringList({"", dir.filePath("first"), dir.filePath("first"),
                                       dir.filePath("second")}));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"second.bmp"});
    }

    void saveErrorIsReported() {
        auto form = bytedist::MakeWindow(theMainWindow);
        form->image->Picture().SetSize(2, 2);
        // The folder does not exist, so creating the file fails. The error has to end up in a box
        // and not leave click() as an exception, and its text names the path with the suffix
        // already added.
        form->askSavePath = [](QWidget*, const QString&) {
            return QStringLiteral("/nonexistent-folder/x");
        };
        form->saveDiagramButton->click();
        const std::vector<Box> boxes = boxes_.Take();
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(boxes[0].text, std::string("Cannot create file /nonexistent-folder/x.bmp."));
    }
};

// Provides main() with an application object and runs the private slots as tests, feeding each one
// the rows of its _data partner if it has one. The moc output is included below because the
// Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
