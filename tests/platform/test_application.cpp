// The application's title, made from the executable's name, and its icon at every size.

#include <QtTest>

#include "platform/application.h"

class ApplicationTest : public QObject {
    Q_OBJECT

private slots:
    void title_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("lower case") << "/usr/bin/bytedist"
                                    << "bytedist";
        QTest::newRow("upper case") << "/usr/bin/BYTEDIST"
                                    << "Bytedist";
        QTest::newRow("upper case, two dots") << "TOOLBOX.V2.EXE"
                                              << "Toolbox";
        QTest::newRow("first character kept") << "./bYTE.Dist"
                                              << "byte";
        QTest::newRow("dot in a folder") << "/opt/my.tools/BYTEDIST"
                                         << "Bytedist";
        QTest::newRow("cyrillic") << "/x/ПРОГРАММА.bin"
                                  << "Программа";
        QTest::newRow("leading dot") << "/x/.hidden"
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void title() {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(bytedist::ApplicationTitle(path), title);
    }

    // Every size shows the whole drawing: the black ground, the grey axes, the yellow and maroon
    // bars and the red line, each covering a share of the icon that does not depend on its size.
    void icon_data() {
        QTest::addColumn<int>("size");
        for (const int size : bytedist::kApplicationIconSizes)
            QTest::addRow("%dx%d", size, size) << size;
    }

    void icon() {
        QFETCH(int, size);
        const QImage image = bytedist::ApplicationIconImage(size);
        QCOMPARE(image.size(), QSize(size, size));
        QCOMPARE(image.pixel(size - 1, 0), qRgb(0, 0, 0));
        QMap<QRgb, int> counts;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) ++counts[image.pixel(x, y)];
        const double pixels = size * size;
        const struct {
            const char* name;
            QRgb colour;
            double least;
        } parts[] = {{"ground", qRgb(0, 0, 0), 0.4},
                     {"axes", qRgb(128, 128, 128), 0.02},
                     {"triples", qRgb(255, 255, 0), 0.01},
                     {"pairs", qRgb(128, 0, 0), 0.05},
                     {"single bytes", qRgb(255, 0, 0), 0.05}};
        for (const auto& part : parts)
            QVERIFY2(counts.value(part.colour) >= part.least * pixels, part.name);
    }
};

QTEST_MAIN(ApplicationTest)
#include "test_application.moc"
