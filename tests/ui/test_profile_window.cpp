// The window of entropy along the drawn files, on the offscreen platform: opened from the image
// menu, its pyramids against the plain profile, zoom and reset, the hover readout, and a close
// that stops its computation.

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "diagram/profile_plot.h"
#include "platform/image.h"
#include "stats/entropy_profile.h"
#include "stats/entropy_pyramid.h"
#include "tests/support/error_boxes.h"
#include "tests/support/runs.h"
#include "ui/main_window.h"
#include "ui/profile_window.h"

using bytedist::theMainWindow;
using bytedist::test_support::WaitForRuns;

namespace {

// Returns the bytes it was given, so the caller keeps in contents_ what the file should hold. The
// file closes when the function returns, before a run can open it.
std::vector<std::uint8_t> Write(const QString& path, const std::vector<std::uint8_t>& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write the fixture");
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return bytes;
}

// Zeros, random bytes, text and a short tail: four kinds of blocks, a last block shorter than
// the others, and more blocks of 1 KiB than the plot has columns.
std::vector<std::uint8_t> Mixed() {
    // The parts lie at 0–384 KiB (zeros), 384–768 KiB (random), 768–1024 KiB (text), with 100
    // bytes after that: 1048676 bytes in all. Tests below rely on these places: the first block
    // being all zeros, 400–700 KiB being random, and the end not falling on a block boundary.
    std::vector<std::uint8_t> bytes(std::size_t{384} * 1024, 0);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 384 * 1024; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));
    const std::string text = "the quick brown fox jumps over the lazy dog. ";
    for (int i = 0; i < 256 * 1024; ++i)
        bytes.push_back(static_cast<std::uint8_t>(text[i % text.size()]));
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
}

// The expected entropies, one per block, from the plain loop instead of the pyramid under test.
// The short tail counts as a block: the 1048676 bytes of "mixed" give 1025 entries at 1024 bytes a
// block and 4097 at 256.
std::vector<double> Entropies(const std::vector<std::uint8_t>& bytes, std::uint32_t block) {
    std::vector<double> out;
    for (const bytedist::ProfileRow& row :
         bytedist::EntropyProfileLiteral(bytes, bytedist::ProfileBlocks{block, block}))
        out.push_back(row.entropyBits);
    return out;
}

}  // namespace

// The two fixture files are written once, in initTestCase, and shared by the tests, which must
// leave them unchanged. The windows are made anew in each test and destroyed in cleanup, so zoom
// and block length do not carry over from one test to the next.
class ProfileWindowTest : public bytedist::test_support::ErrorBoxTest {
    Q_OBJECT

    QTemporaryDir dir_;
    // In the order Open passes the files: 0 is "mixed" and 1 is "random". The readout numbers the
    // same files [1] and [2].
    std::vector<std::vector<std::uint8_t>> contents_;
    std::unique_ptr<bytedist::Windows> windows_;

    // The main window with the two fixtures drawn, and the profile window its menu opened, once
    // computed.
    bytedist::ProfileWindow* Open() {
        windows_ = std::make_unique<bytedist::Windows>();
        // The files must be set before show(): the first showing starts the run that draws them.
        theMainWindow->setOpenedFiles(
            {dir_.filePath("mixed").toStdString(), dir_.filePath("random").toStdString()});
        theMainWindow->show();
        WaitForRuns(theMainWindow);
        // QVERIFY leaves its function with a plain return, which a function returning a pointer
        // cannot contain, hence the lambda. A failure is recorded but leaves only the lambda, so
        // Open goes on.
        [&] { QVERIFY(theMainWindow->profileAction->isEnabled()); }();
        theMainWindow->profileAction->trigger();
        // The menu handler sets this pointer before trigger() returns. It stays null if the entry
        // was disabled or nothing was drawn, so callers check the result before using it.
        bytedist::ProfileWindow* window = theMainWindow->profileWindow;
        if (window == nullptr) return nullptr;
        // A fixed size, set before any caller reads the plot's width and height to work out its
        // pixel positions.
        window->resize(640, 400);
        // The wait keeps the event loop running while it polls, for up to a minute.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!window->computing(), 60000); }();
        return window;
    }

private slots:
    void initTestCase() {
        // This slot takes the place of the base class's one of the same name, so the base's set-up
        // has to be called explicitly; cleanup does likewise.
        ErrorBoxTest::initTestCase();
        QVERIFY(dir_.isValid());
        contents_.push_back(Write(dir_.filePath("mixed"), Mixed()));
        // 5000 bytes make four full blocks of 1024 and a last one of 904, so this file ends far to
        // the left of the other on the shared axis.
        std::vector<std::uint8_t> random(5000);
        std::mt19937 generator(11);
        for (std::uint8_t& b : random) b = static_cast<std::uint8_t>(generator());
        contents_.push_back(Write(dir_.filePath("random"), random));
    }

    void cleanup() {
        // The profile window is a child of the main window, so it goes here too, before the base
        // class cleans up.
        windows_.reset();
        ErrorBoxTest::cleanup();
    }

    void theMenuEntryOpensTheProfilesOfTheDrawnFiles() {
        windows_ = std::make_unique<bytedist::Windows>();
        QCOMPARE(theMainWindow->profileAction->text(), QStringLiteral("Энтропия по смещению…"));
        QVERIFY(!theMainWindow->profileAction->isEnabled());  // nothing drawn yet

        // Open assigns windows_ again, so the checks from here on run on a new set of windows, not
        // on the one whose menu entry was just found disabled.
        bytedist::ProfileWindow* window = Open();
        QVERIFY(window != nullptr);
        QVERIFY(window->isVisible());
        QCOMPARE(window->blockLength(), 1024U);
        QCOMPARE(window->profiles().size(), std::size_t{2});
        // The axis is as long as the longest file, here 1048676 bytes, not the sum of both.
        QCOMPARE(window->axisLength(), std::uint64_t{contents_[0].size()});
        QCOMPARE(window->viewFrom(), std::uint64_t{0});
        QCOMPARE(window->viewTo(), window->axisLength());
        QVERIFY(window->plot->HasPicture());
        // The picture has been redrawn for the width set in Open, one picture column per pixel of
        // the plot.
        QCOMPARE(window->plot->Picture().Width(), window->plot->width());

        // Every run of blocks the pyramid answers equals the plain loop over the blocks.
        for (std::size_t f = 0; f < 2; ++f) {
            const std::vector<double> entropies = Entropies(contents_[f], 1024);
            const bytedist::EntropyPyramid& pyramid = window->profiles()[f].pyramid;
            QCOMPARE(pyramid.Added(), std::uint64_t{entropies.size()});
            // Seeded with the file's index, so the runs of blocks differ between the files but
            // repeat from one execution to the next.
            std::mt19937_64 random(f);
            std::uniform_int_distribution<std::uint64_t> at(0, entropies.size());
            for (int i = 0; i < 3000; ++i) {
                std::uint64_t first = at(random);
                std::uint64_t end = at(random);
                if (first > end) std::swap(first, end);
                if (first == end) ++end;
                const bytedist::EntropyRange got = pyramid.Of(first, end);
                const bytedist::EntropyRange want =
                    bytedist::EntropyRangeLiteral(entropies, first, end);
                QVERIFY(std::abs(got.low - want.low) < 1e-6);
                QVERIFY(std::abs(got.high - want.high) < 1e-6);
            }
        }
    }

    void dragZoomsAndDoubleClickReturnsToTheWholeFile() {
        bytedist::ProfileWindow* window = Open();
        QVERIFY(window != nullptr);
        // The same layout function, called with the plot's real size and the count of two files,
        // tells the test where the axes lie, so no pixel position is hard-coded.
        const bytedist::ProfileLayout l =
            bytedist::LayOutProfile(window->plot->width(), window->plot->height(), 2);
        QVERIFY(l.plotWidth > 100);
        const int y = l.plotTop + l.plotHeight / 2;
        const int x0 = l.plotLeft + l.plotWidth / 4;
        const int x1 = l.plotLeft + l.plotWidth / 2;
        // Both offsets are read before the drag, because offsetAt follows the current view and
        // would answer differently once zoomed.
        const std::uint64_t from = window->offsetAt(x0);
        const std::uint64_t to = window->offsetAt(x1);
        // Makes sure the dragged range is strictly inside the file; otherwise a drag that did
        // nothing could pass the checks below.
        QVERIFY(from > 0 && to < window->axisLength());

        QTest::mousePress(window->plot, Qt::LeftButton, {}, QPoint(x0, y));
        QTest::mouseMove(window->plot, QPoint(x1, y));
        QTest::mouseRelease(window->plot, Qt::LeftButton, {}, QPoint(x1, y));
        QCOMPARE(window->viewFrom(), from);
        QCOMPARE(window->viewTo(), to);
        // The axis now starts at the drag's start.
        QCOMPARE(window->offsetAt(l.plotLeft), from);

        // A click without a drag keeps the range.
        QTest::mouseClick(window->plot, Qt::LeftButton, {}, QPoint(x0, y));
        QCOMPARE(window->viewTo(), to);

        QTest::mouseDClick(window->plot, Qt::LeftButton, {}, QPoint(x0, y));
        QCOMPARE(window->viewFrom(), std::uint64_t{0});
        QCOMPARE(window->viewTo(), window->axisLength());
    }

    void hoverNamesTheOffsetAndEachFilesEntropies() {
        bytedist::ProfileWindow* window = Open();
        QVERIFY(window != nullptr);
        const bytedist::ProfileLayout l =
            bytedist::LayOutProfile(window->plot->width(), window->plot->height(), 2);
        const int y = l.plotTop + l.plotHeight / 2;

        // The whole file: each column spans several blocks; the readout gives their range.
        const int x = l.plotLeft + l.plotWidth / 2;
        const std::uint64_t at = window->offsetAt(x);
        // The event carries no pressed button, so it is a hover and not part of a drag. sendEvent
        // delivers it before returning, which is why the label can be read straight afterwards.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), window->plot->mapToGlobal(QPointF(x, y)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window->plot, &move);
        const QString text = window->readoutLabel->text();
        QCOMPARE(text, window->readoutText(QPoint(x, y)));
        const QStringList lines = text.split('\n');
        // One line for the offset and one for each of the two files, also for a file that has
        // already ended at this offset.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(
            lines[0],
            QStringLiteral("Смещение: 0x%1 (%2)").arg(QString::number(at, 16).toUpper()).arg(at));
        const std::vector<double> mixed = Entropies(contents_[0], 1024);
        // The column covers the bytes from its own offset up to that of the next column; the start
        // is rounded down to a block and the end up. With offsets 524800 and 526800, first is 512
        // and end is (526800 + 1023) / 1024 = 515, so blocks 512 to 514 count. The max below keeps
        // at least one block when both offsets fall into the same one.
        const std::uint64_t first = at / 1024;
        const std::uint64_t end = (window->offsetAt(x + 1) + 1023) / 1024;
        const bytedist::EntropyRange want =
            bytedist::EntropyRangeLiteral(mixed, first, std::max(end, first + 1));
        QCOMPARE(lines[1], QStringLiteral("[1] mixed: энтропия от %1 до %2 бит")
                               .arg(want.low, 0, 'f', 4)
                               .arg(want.high, 0, 'f', 4));
        // The shorter file has no block this far in.
        QCOMPARE(lines[2], QStringLiteral("[2] random: —"));
        // One pixel left of the plot area there is no offset to name, so the text is empty.
        QVERIFY(window->readoutText(QPoint(l.plotLeft - 1, y)).isEmpty());

        // Zoomed in to single blocks: the block's exact entropy and most frequent bytes.
        window->zoomTo(0, 4096);
        // The view now holds four blocks, far fewer than the plot has columns, so the leftmost
        // column lies within block 0.
        const QStringList block = window->readoutText(QPoint(l.plotLeft, y)).split('\n');
        QCOMPARE(block.size(), 3);
        QCOMPARE(block[0], QStringLiteral("Смещение: 0x0 (0)"));
        // Block 0 of "mixed" is all zeros: a single byte value fills it, so its entropy is exactly
        // 0 and 00h occurs 1024 times.
        QCOMPARE(block[1],
                 QStringLiteral("[1] mixed: блок 0x0–0x3FF, энтропия 0.000000 бит; чаще всего: "
                                "00h ×1024"));
        // Only the start is compared: which bytes are the most frequent in the random block is
        // left open. A single block shows six decimals, where a range shows four.
        QVERIFY2(block[2].startsWith(QStringLiteral("[2] random: блок 0x0–0x3FF, энтропия %1 бит; "
                                                    "чаще всего: ")
                                         .arg(Entropies(contents_[1], 1024)[0], 0, 'f', 6)),
                 qPrintable(block[2]));

        // The last, short block of the longer file, at the right end of a view of one block
        // (a view is never narrower).
        const std::uint64_t last = contents_[0].size() / 1024 * 1024;
        // Here last is 1048676 / 1024 * 1024 = 1048576, so the range asked for is only 100 bytes
        // wide and gets widened to one block.
        window->zoomTo(last, contents_[0].size());
        QCOMPARE(window->viewTo() - window->viewFrom(), std::uint64_t{1024});
        const QStringList tail =
            window->readoutText(QPoint(l.plotLeft + l.plotWidth - 1, y)).split('\n');
        // The short block is named up to the file's last byte, 0x100000–0x100063, and not up to
        // the 0x1003FF where a full block would end.
        QVERIFY2(
            tail[1].startsWith(QStringLiteral("[1] mixed: блок 0x%1–0x%2, энтропия ")
                                   .arg(QString::number(last, 16).toUpper())
                                   .arg(QString::number(contents_[0].size() - 1, 16).toUpper())),
            qPrintable(tail[1]));
    }

    void theBlockLengthRecomputes() {
        bytedist::ProfileWindow* window = Open();
        QVERIFY(window != nullptr);
        const bytedist::ProfileLayout l =
            bytedist::LayOutProfile(window->plot->width(), window->plot->height(), 2);
        const QPoint point(l.plotLeft + l.plotWidth / 3, l.plotTop + l.plotHeight / 2);
        // Zoomed in to 300 KiB in the random part of the longer file, where each column spans a
        // few blocks of 1 KiB.
        window->zoomTo(std::uint64_t{400} << 10, std::uint64_t{700} << 10);
        const QString before = window->readoutText(point);
        // A copy, because the redraw below may replace the plot's own pixels before they are
        // compared.
        const std::vector<std::uint32_t> picture(window->plot->Picture().Data().begin(),
                                                 window->plot->Picture().Data().end());

        // While the new block length is computed, the profiles shown keep theirs: the same
        // picture on a redraw, the same readout.
        std::atomic<bool> release{false};
        std::atomic<bool> held{false};
        // Holds the computation at its first batch until the test sets release. The exchange lets
        // later batches through at once, and the stop token ends the wait if the window asks its
        // worker to stop, so the worker cannot hang here.
        window->batchProfiled = [&](const std::stop_token& stop) {
            if (held.exchange(true)) return;
            while (!release && !stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        // Finds the entry by the length stored with it, independent of its label and position.
        // Changing the index starts the new computation.
        window->blockBox->setCurrentIndex(window->blockBox->findData(QVariant::fromValue(256U)));
        // Without this wait the checks below could run before the worker reached the hook, and
        // would say nothing about a computation under way.
        QTRY_VERIFY_WITH_TIMEOUT(held.load(), 60000);
        QVERIFY(window->computing());
        QCOMPARE(window->blockLength(), 1024U);
        // Asks for the range already shown, which redraws the plot without changing what it should
        // show.
        window->zoomTo(std::uint64_t{400} << 10, std::uint64_t{700} << 10);
        QVERIFY(std::ranges::equal(window->plot->Picture().Data(), picture));
        QCOMPARE(window->readoutText(point), before);
        release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!window->computing(), 60000);
        QCOMPARE(window->blockLength(), 256U);
        // 4096 full blocks of 256 bytes and the tail of 100 make 4097, so the profile was really
        // recomputed and not just relabelled.
        QCOMPARE(window->profiles()[0].pyramid.Added(),
                 std::uint64_t{Entropies(contents_[0], 256).size()});
        QCOMPARE(window->blockBox->itemText(0), QStringLiteral("256 Б"));
        QCOMPARE(window->blockBox->itemText(window->blockBox->count() - 1),
                 QStringLiteral("1 МиБ"));
    }

    void closingDuringAComputationStopsIt() {
        // A sparse 8 MiB file: two batches of blocks of 1 KiB.
        const QString sparse = dir_.filePath("sparse");
        {
            // Resizing makes the file 8 MiB long without writing its contents. The enclosing
            // braces close it before the run reads it.
            QFile file(sparse);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64{8} << 20));
        }
        // Open cannot be used here: it waits for the computation to end, while this test must
        // catch it halfway.
        windows_ = std::make_unique<bytedist::Windows>();
        theMainWindow->setOpenedFiles({sparse.toStdString()});
        theMainWindow->show();
        WaitForRuns(theMainWindow);

        std::atomic<int> batches{0};
        std::atomic<bool> sawStop{false};
        // The main window calls this after constructing the profile window and before starting its
        // computation, so the batch hook is in place for the very first batch.
        theMainWindow->profileWindowMade = [&](bytedist::ProfileWindow& made) {
            made.batchProfiled = [&](const std::stop_token& stop) {
                // The first batch waits until the window asks the worker to stop.
                if (batches++ > 0) return;
                sawStop = bytedist::test_support::HoldUntilStopped(stop);
            };
        };
        theMainWindow->profileAction->trigger();
        // A QPointer turns null when the window is deleted, which is how the test sees that
        // closing destroys it and does not merely hide it.
        QPointer<bytedist::ProfileWindow> window = theMainWindow->profileWindow;
        QVERIFY(!window.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(batches.load() == 1, 60000);
        QVERIFY(window->computing());
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 60000);
        // Read only once the window is gone: by then the held batch must have seen the stop
        // request and returned.
        QVERIFY(sawStop.load());
        QCOMPARE(batches.load(), 1);  // the second batch was never read
    }
};

// Makes the application object and runs the private slots in the order they are declared, with
// initTestCase once before them and cleanup after each.
QTEST_MAIN(ProfileWindowTest)
#include "test_profile_window.moc"
