// The language of the windows' texts as start-up chooses it from the user's locale settings.
// Each case runs this executable again in a child process with its own environment, since
// QLocale::system() reads the environment once per process; the child makes the windows as
// start-up does and prints their texts.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>
#include <cstdio>
#include <cstdlib>

#include "app/startup.h"
#include "platform/panel.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"

using bytedist::theFileDialog;
using bytedist::theMainWindow;

namespace {

const char* const kChildVariable = "BYTEDIST_TEST_PRINT_WINDOW_TEXTS";

// The texts checked one by one, in this order, then "--", then every text of every widget of
// both windows.
int PrintWindowTexts(int argc, char** argv) {
    QApplication application(argc, argv);
    bytedist::SetUpApplication();
    bytedist::Windows windows;
    QStringList lines = {theMainWindow->windowTitle(),
                         theMainWindow->chooseFilesButton->text(),
                         theMainWindow->saveDiagramButton->text(),
                         theMainWindow->captionLabel->text(),
                         theMainWindow->diagramPanel->Caption(),
                         theFileDialog->windowTitle(),
                         theFileDialog->selectAllBox->text(),
                         theFileDialog->doneButton->text(),
                         theFileDialog->cancelButton->text(),
                         bytedist::FileSelectionDialog::filter().section(u'|', 0, 0)};
    lines << QStringLiteral("--");
    for (QWidget* window :
         {static_cast<QWidget*>(theMainWindow), static_cast<QWidget*>(theFileDialog)}) {
        lines << window->windowTitle();
        for (QWidget* widget : window->findChildren<QWidget*>()) {
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) lines << button->text();
            if (auto* label = qobject_cast<QLabel*>(widget)) lines << label->text();
            if (auto* panel = qobject_cast<bytedist::Panel*>(widget)) lines << panel->Caption();
            if (auto* box = qobject_cast<QComboBox*>(widget))
                for (int i = 0; i < box->count(); ++i) lines << box->itemText(i);
        }
    }
    const QByteArray out = lines.join(u'\n').toUtf8() + '\n';
    std::fwrite(out.data(), 1, static_cast<std::size_t>(out.size()), stdout);
    return 0;
}

const QStringList kRussian = {
    "процентное распределение байт в файле.",
    "Выбрать файлы",
    "Сохранить диаграмму",
    "Процентное распределение байт в файле.",
    "График",
    "Выбор файлов",
    "Выделение",
    "Готово",
    "Отмена",
    "All files (*.*)",
};
const QStringList kEnglish = {
    "Percentage distribution of bytes in a file",
    "Choose files",
    "Save diagram",
    "Percentage distribution of bytes in a file.",
    "Chart",
    "File selection",
    "Select all",
    "Done",
    "Cancel",
    "All files (*.*)",
};

}  // namespace

class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    // Each row: the variables set, after LANGUAGE, LC_ALL, LC_MESSAGES and LANG were cleared.
    void windowTexts_data() {
        QTest::addColumn<QStringList>("variables");
        QTest::addColumn<bool>("english");
        QTest::newRow("LANG=en_US.UTF-8") << QStringList{"LANG=en_US.UTF-8"} << true;
        QTest::newRow("LANG=C.UTF-8") << QStringList{"LANG=C.UTF-8"} << false;
        QTest::newRow("LANG=ru_RU.UTF-8") << QStringList{"LANG=ru_RU.UTF-8"} << false;
        QTest::newRow("nothing set (POSIX)") << QStringList{} << false;
        // Only the first language counts, and LANGUAGE, then LC_MESSAGES, come before LANG.
        QTest::newRow("LANGUAGE=de:en")
            << QStringList{"LANG=en_US.UTF-8", "LANGUAGE=de:en"} << false;
        QTest::newRow("LC_MESSAGES=en_GB.UTF-8")
            << QStringList{"LANG=ru_RU.UTF-8", "LC_MESSAGES=en_GB.UTF-8"} << true;
    }

    void windowTexts() {
        QFETCH(QStringList, variables);
        QFETCH(bool, english);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            environment.remove(name);
        for (const QString& variable : variables)
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        environment.insert(kChildVariable, "1");
        environment.insert("QT_QPA_PLATFORM", "offscreen");

        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n');
        const qsizetype separator = lines.indexOf(QStringLiteral("--"));
        QVERIFY(separator >= 0);
        QCOMPARE(lines.first(separator), english ? kEnglish : kRussian);
        if (english) {
            // No text of either window was left in Russian.
            const QRegularExpression cyrillic(QStringLiteral("\\p{Cyrillic}"));
            for (const QString& text : lines.mid(separator + 1))
                QVERIFY2(!text.contains(cyrillic), qPrintable(text));
        }
    }
};

int main(int argc, char** argv) {
    if (std::getenv(kChildVariable) != nullptr) return PrintWindowTexts(argc, argv);
    QCoreApplication application(argc, argv);
    LanguageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_language.moc"
