// The progress gauge: its percentage, when it repaints, and what it draws.

#include <QImage>
#include <QtTest>
#include <climits>

#include "platform/application.h"
#include "platform/gauge.h"
#include "tests/support/error_boxes.h"

namespace {

// Checks the gauge in three ways: the progress it holds and the percentage it works out, the
// number of paints its setters cause, and the pixels of a grabbed picture. The first and last use
// a gauge that is never shown, while the paint count needs one in an exposed window. HasColour
// looks for a single pixel of a colour anywhere in the picture, which is enough to tell whether
// text of that colour was drawn.
bool HasColour(const QImage& image, QRgb colour) {
    // The mask drops the alpha byte, so only red, green and blue are compared.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
    return false;
}

}  // namespace

class GaugeTest : public bytedist::test_support::ErrorBoxTest {
    Q_OBJECT

private slots:

    void gaugePercentage_data() {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("progress");
        // What Progress() gives back after the value is clamped to the range: 15 in 0 to 10 is
        // held as 10.
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("percent");
        QTest::newRow("empty range") << 0 << 0 << 0 << 0 << 0;
        QTest::newRow("one of three") << 0 << 3 << 1 << 1 << 33;
        QTest::newRow("two of three") << 0 << 3 << 2 << 2 << 66;
        QTest::newRow("all") << 0 << 3 << 3 << 3 << 100;
        QTest::newRow("floor below one") << 0 << 200 << 1 << 1 << 0;
        QTest::newRow("floor below all") << 0 << 200 << 199 << 199 << 99;
        QTest::newRow("above the range") << 0 << 10 << 15 << 10 << 100;
        QTest::newRow("below the range") << 5 << 10 << 0 << 5 << 0;
        QTest::newRow("negative minimum") << -10 << 10 << 0 << 0 << 50;
        // The span is 2^32 - 1, too large for an int. 0 lies 2^31 above the minimum, a hair over
        // half, so the floor is 50.
        QTest::newRow("widest range") << INT_MIN << INT_MAX << 0 << 0 << 50;
    }

    void gaugePercentage() {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, progress);
        QFETCH(int, held);
        QFETCH(int, percent);
        bytedist::ProgressGauge gauge;
        gauge.SetMinValue(min);
        gauge.SetMaxValue(max);
        // Set last, so that it is clamped to the row's range and not to the one the gauge had
        // before.
        gauge.SetProgress(progress);
        QCOMPARE(gauge.MinValue(), min);
        QCOMPARE(gauge.MaxValue(), max);
        QCOMPARE(gauge.Progress(), held);
        QCOMPARE(gauge.PercentDone(), percent);
    }

    void gaugeRepaintsAtOnceOnlyWhenThePercentageChanges() {
        QWidget window;
        window.resize(300, 40);
        auto* gauge = new bytedist::ProgressGauge(&window);
        gauge->setGeometry(10, 10, 241, 17);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Paints still waiting from the first showing are done here, or they could blur the count
        // that starts below.
        QCoreApplication::processEvents();

        // No event processing below: every counted paint happened within the call.
        const int start = gauge->PaintCount();
        gauge->SetMinValue(0);  // unchanged
        QCOMPARE(gauge->PaintCount(), start);
        gauge->SetMaxValue(250);
        QCOMPARE(gauge->PaintCount(), start + 1);
        // The floor of i * 100 / 250 stays 0 for i = 1 and 2, becomes 1 at 3 and 2 at 5, so 250
        // calls bring just 100 changes.
        for (int i = 1; i <= 250; ++i) gauge->SetProgress(i);
        QCOMPARE(gauge->PercentDone(), 100);
        QCOMPARE(gauge->PaintCount(), start + 1 + 100);  // one per whole percent
        gauge->SetProgress(250);
        gauge->SetMaxValue(250);
        QCOMPARE(gauge->PaintCount(), start + 101);
        // Falling from 100 to 0 is one change, however far, and so one paint.
        gauge->SetProgress(0);
        QCOMPARE(gauge->PaintCount(), start + 102);
    }

    void gaugeDrawing_data() {
        QTest::addColumn<int>("progress");
        QTest::addColumn<QRgb>("left");
        QTest::addColumn<QRgb>("right");
        QTest::addColumn<bool>("blueText");
        QTest::addColumn<bool>("paleText");
        QTest::newRow("0%") << 0 << qRgb(255, 255, 0) << qRgb(255, 255, 0) << true << false;
        // The text straddles the edge of the bar at half way, so both of its colours appear.
        QTest::newRow("50%") << 50 << qRgb(0, 0, 128) << qRgb(255, 255, 0) << true << true;
        QTest::newRow("100%") << 100 << qRgb(0, 0, 128) << qRgb(0, 0, 128) << false << true;
    }

    void gaugeDrawing() {
        QFETCH(int, progress);
        QFETCH(QRgb, left);
        QFETCH(QRgb, right);
        QFETCH(bool, blueText);
        QFETCH(bool, paleText);
        bytedist::ProgressGauge gauge;
        gauge.setFont(bytedist::InterfaceFont());
        gauge.resize(241, 17);
        gauge.SetProgress(progress);
        const QImage image = gauge.grab().toImage();
        QCOMPARE(image.pixel(0, 0) & 0xFFFFFF, qRgb(0, 0, 0) & 0xFFFFFF);
        QCOMPARE(image.pixel(240, 16) & 0xFFFFFF, qRgb(0, 0, 0) & 0xFFFFFF);
        QCOMPARE(image.pixel(1, 8) & 0xFFFFFF, left & 0xFFFFFF);
        QCOMPARE(image.pixel(239, 8) & 0xFFFFFF, right & 0xFFFFFF);
        // The text inverts what lies beneath: blue over yellow, pale yellow over navy.
        QCOMPARE(HasColour(image, qRgb(0, 0, 255)), blueText);
        // Navy inverted is 255 - 0, 255 - 0 and 255 - 128, which gives the 127.
        QCOMPARE(HasColour(image, qRgb(255, 255, 127)), paleText);
    }
};

QTEST_MAIN(GaugeTest)
#include "test_gauge.moc"
