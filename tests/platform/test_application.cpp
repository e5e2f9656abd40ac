// The application's title, made from the executable's name.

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
};

QTEST_GUILESS_MAIN(ApplicationTest)
#include "test_application.moc"
