// Start-up and shutdown of the windowed application: the order of the windows, a start-up that
// fails, and how a window is created into its global reference.

#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/errors.h"
#include "tests/support/error_boxes.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"

using bytedist::theFileDialog;
using bytedist::theMainWindow;
using bytedist::test_support::Box;

namespace {

// A window whose construction sees where its global reference points.
struct Probe {
    // Static, so that both can still be read after a failed construction has left no object.
    static inline Probe* reference = nullptr;
    static inline bool sawItself = false;
    explicit Probe(bool fail) {
        // Recorded before the throw, so the failing row also proves that the reference was set
        // before the constructor body ran.
        sawItself = reference == this;
        if (fail) throw bytedist::Exception("construction failed");
    }
};

}  // namespace

class StartupTest : public bytedist::test_support::ErrorBoxTest {
    Q_OBJECT

private slots:

    // The vector outlives the block because the destroyed handlers write to it while the windows
    // are being torn down. The dialog must go first, and both global references must be null
    // afterwards.
    void startUpAndShutdownOrder() {
        std::vector<QString> destroyed;
        {
            auto windows = std::make_unique<bytedist::Windows>();
            QVERIFY(theMainWindow != nullptr);
            QVERIFY(theFileDialog != nullptr);
            QVERIFY(theFileDialog->isHidden());
            QObject::connect(theMainWindow, &QObject::destroyed,
                             [&] { destroyed.push_back("main"); });
            QObject::connect(theFileDialog, &QObject::destroyed,
                             [&] { destroyed.push_back("dialog"); });
        }
        QCOMPARE(destroyed, (std::vector<QString>{"dialog", "main"}));
        QVERIFY(theMainWindow == nullptr);
        QVERIFY(theFileDialog == nullptr);
    }

    void startUpFailureEndsWithoutTheLoop_data() {
        QTest::addColumn<bool>("fail");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("start-up succeeds") << false << 0;
        QTest::newRow("start-up fails") << true << 1;
    }

    // The queued call can run only inside an event loop, so loopRan tells whether StartAndRun
    // entered one.
    void startUpFailureEndsWithoutTheLoop() {
        QFETCH(bool, fail);
        QFETCH(int, exitCode);
        bool loopRan = false;
        {
            QObject context;  // a call still queued when it goes is dropped
            const int code = bytedist::StartAndRun([&] {
                // Queued before the throw, so that a loop wrongly started after a failure would be
                // noticed.
                QMetaObject::invokeMethod(
                    &context,
                    [&] {
                        loopRan = true;
                        // Ends the loop with code 0, the exit code that the succeeding row
                        // expects.
                        QCoreApplication::quit();
                    },
                    Qt::QueuedConnection);
                if (fail) throw bytedist::Exception("no window");
            });
            QCOMPARE(code, exitCode);
        }
        QCOMPARE(loopRan, !fail);
        const std::vector<Box> boxes = boxes_.Take();
        // A failed comparison returns from the test, so boxes[0] below is read only when a box
        // exists.
        QCOMPARE(boxes.size(), std::size_t{fail ? 1u : 0u});
        // The box shows the exception's text with a full stop added.
        if (fail) QCOMPARE(boxes[0].text, std::string("no window."));
    }

    void createFormSetsTheReferenceFirst_data() {
        QTest::addColumn<bool>("fail");
        QTest::newRow("constructed") << false;
        QTest::newRow("construction throws") << true;
    }

    void createFormSetsTheReferenceFirst() {
        QFETCH(bool, fail);
        // The static keeps its value between rows, so a true left by the first would hide a
        // failure in the second.
        Probe::sawItself = false;
        if (fail) {
            QVERIFY_THROWS_EXCEPTION(bytedist::Exception,
                                     bytedist::MakeWindow(Probe::reference, true));
            // No window came into being, so the reference must not keep the address it held during
            // construction.
            QVERIFY(Probe::reference == nullptr);
        } else {
            auto probe = bytedist::MakeWindow(Probe::reference, false);
            QCOMPARE(Probe::reference, probe.get());
            // Destroying the window through its owner must clear the global reference too, or it
            // would dangle.
            probe.reset();
            QVERIFY(Probe::reference == nullptr);
        }
        QVERIFY(Probe::sawItself);
    }
};

// Supplies the application object that must exist before a test makes widgets.
QTEST_MAIN(StartupTest)
#include "test_startup.moc"
