// The one way into the event handlers: the error box's text, and exactly one box for whatever
// escapes a handler.

#include <QtTest>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/errors.h"
#include "platform/guard.h"
#include "tests/support/error_boxes.h"

using bytedist::test_support::Box;

namespace {

// Two data-driven tests for bytedist::ErrorBoxText and bytedist::Guarded. Each _data slot fills
// the table that its namesake runs through once per row, so column names and types must agree
// between the two. For Guarded, a Thrown value in the row makes ThrowKind raise that exception
// inside the guarded lambda, and the boxes recorded in boxes_ are then compared with the row's
// text.
enum class Thrown { Ours, BadAlloc, StdException, Foreign };

// The message reaches only Ours and StdException; BadAlloc and Foreign ignore it. The throw after
// the switch keeps the noreturn promise even for a value outside the enumerators.
[[noreturn]] void ThrowKind(Thrown kind, const std::string& message) {
    switch (kind) {
        case Thrown::Ours:
            throw bytedist::Exception(message);
        case Thrown::BadAlloc:
            throw std::bad_alloc();
        case Thrown::StdException:
            throw std::runtime_error(message);
        case Thrown::Foreign:
            throw 42;
    }
    throw 0;
}

}  // namespace

// Lets Thrown be a test data column; it must stand at global scope, before addColumn<Thrown> is
// used.
Q_DECLARE_METATYPE(Thrown)

class GuardTest : public bytedist::test_support::ErrorBoxTest {
    Q_OBJECT

private slots:

    void errorBoxText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("letter") << "abc"
                                << "abc.";
        QTest::newRow("full stop") << "abc."
                                   << "abc.";
        QTest::newRow("space") << "abc "
                               << "abc ";
        // Unlike the full stop, a question mark or colon still gets a full stop after it.
        QTest::newRow("question mark") << "abc?"
                                       << "abc?.";
        QTest::newRow("colon") << "abc:"
                               << "abc:.";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("parenthesis") << "abc)"
                                     << "abc)";
        QTest::newRow("comma") << "abc,"
                               << "abc,";
        QTest::newRow("hyphen") << "abc-"
                                << "abc-";
        QTest::newRow("slash") << "abc/"
                               << "abc/.";
        // In UTF-8 the last letter ends in the byte BB, so a last byte beyond ASCII gets the full
        // stop too.
        QTest::newRow("cyrillic letter") << "файл"
                                         << "файл.";
    }

    void errorBoxText() {
        QFETCH(QString, message);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(bytedist::ErrorBoxText(message.toStdString())), text);
    }

    void guardedShowsOneBox_data() {
        QTest::addColumn<Thrown>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::newRow("ours") << Thrown::Ours << "Floating point division by zero"
                              << "Floating point division by zero.";
        QTest::newRow("failed allocation") << Thrown::BadAlloc << ""
                                           << "External exception EEFFACE.";
        QTest::newRow("standard") << Thrown::StdException << "disk?"
                                  << "disk?.";
        // An int carries no message, yet a box is still expected, with empty text.
        QTest::newRow("foreign") << Thrown::Foreign << ""
                                 << "";
    }

    void guardedShowsOneBox() {
        QFETCH(Thrown, kind);
        QFETCH(QString, message);
        QFETCH(QString, text);
        bool after = false;
        const bool ok = bytedist::Guarded([&] {
            ThrowKind(kind, message.toStdString());
            // Reached only if ThrowKind returned, so it shows whether the handler was cut short at
            // the throw.
            after = true;
        });
        QVERIFY(!ok);
        QVERIFY(!after);
        const std::vector<Box> boxes = boxes_.Take();
        // A failed QCOMPARE leaves the slot, so boxes[0] is read only when there is exactly one
        // box.
        QCOMPARE(boxes.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(boxes[0].text), text);
        // The caption is the title of this executable.
        QCOMPARE(QString::fromStdString(boxes[0].caption), QStringLiteral("test_guard"));
    }
};

QTEST_MAIN(GuardTest)
#include "test_guard.moc"
