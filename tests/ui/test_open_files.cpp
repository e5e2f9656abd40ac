// Files opened from outside the file dialog: named after --window on the command line or dropped
// on the main window. They draw what ticking them draws, and the later runs of the main window
// draw them until "Готово" hands over the dialog's ticks again. On the offscreen platform.

#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "cli/cli.h"
#include "diagram/canvas.h"
#include "platform/filename.h"
#include "platform/gauge.h"
#include "platform/image.h"
#include "run/analysis_run.h"
#include "stats/tables.h"
#include "tests/support/error_boxes.h"
#include "tests/support/runs.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"

using bytedist::theFileDialog;
using bytedist::theMainWindow;

namespace {

using Picture = std::vector<std::uint8_t>;

// Written by the path's bytes, which need not be UTF-8.
void WriteFile(const std::string& path, const QByteArray& content) {
    std::ofstream file(path, std::ios::binary);
    file.write(content.constData(), content.size());
    QVERIFY2(file.good(), path.c_str());
}

Picture OnScreen() {
    const bytedist::TBitmap& picture = theMainWindow->image->Picture();
    return {picture.Data().begin(), picture.Data().end()};
}

// What a run over these files draws at the main window's image size.
Picture RunOver(const std::vector<std::string>& paths, int scale = 100) {
    bytedist::PercentTables tables;
    bytedist::TBitmap picture;
    const QSize size = theMainWindow->image->size();
    bytedist::RunAnalysis(tables, picture,
                          bytedist::RunRequest{size.width(), size.height(), scale, paths});
    return {picture.Data().begin(), picture.Data().end()};
}

// A link as file managers put it in a drag: the path's bytes percent-encoded, whatever they are.
QUrl FileUrl(const std::string& path) {
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
}

// Drags the links over the main window and drops them; whether the window took the drag.
// Whether the window took the drag; its run is over when this returns.
bool Drop(const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint point = theMainWindow->image->geometry().center();
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(theMainWindow, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(theMainWindow, &drop);
    bytedist::test_support::WaitForRuns(theMainWindow);
    return drop.isAccepted();
}

// Runs the command line as a user types it; the files it hands to the window are opened there.
int CommandLine(std::vector<std::string> arguments, std::optional<bytedist::Windows>& windows,
                std::vector<std::string>& handed) {
    arguments.insert(arguments.begin(), "bytedist");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return bytedist::RunCommandLine(static_cast<int>(arguments.size()), argv.data(),
                                    [&](const std::vector<std::string>& files) {
                                        handed = files;
                                        bytedist::OpenWindows(windows, files);
                                        bytedist::test_support::WaitForRuns(theMainWindow);
                                        return 0;
                                    });
}

}  // namespace

class OpenFilesTest : public bytedist::test_support::ErrorBoxTest {
    Q_OBJECT

    QString startFolder_;
    std::unique_ptr<QTemporaryDir> root_;
    std::string root_bytes_, one_, two_;  // two folders: "a" and "b" in one, "c" in two
    std::optional<bytedist::Windows> windows_;
    int runs_ = 0;

    // Both windows as start-up makes them, with `files` opened, shown; runs counted from here on.
    void Start(const std::vector<std::string>& files = {}) {
        windows_.reset();
        bytedist::OpenWindows(windows_, files);
        Settle();
        runs_ = 0;
        theMainWindow->runStarting = [this](QSize) { ++runs_; };
    }

    static void Settle() { bytedist::test_support::WaitForRuns(theMainWindow); }

    // Ticks every file of `folder` in the dialog and presses "Готово".
    void TickAll(const std::string& folder) {
        QVERIFY(QDir::setCurrent(bytedist::FileNameQString(folder)));
        theFileDialog->show();
        theFileDialog->folderList->SetDirectory(bytedist::FileNameQString(folder));
        if (!theFileDialog->selectAllBox->isChecked())
            QTest::mouseClick(theFileDialog->selectAllBox, Qt::LeftButton);
        QTest::mouseClick(theFileDialog->doneButton, Qt::LeftButton);
        Settle();
        QVERIFY(theFileDialog->isHidden());
    }

    // What ticking "a" and "b" of the first folder draws.
    Picture Ticked() {
        Start();
        TickAll(one_);
        Picture ticked = OnScreen();
        windows_.reset();
        return ticked;
    }

private slots:
    void initTestCase() {
        ErrorBoxTest::initTestCase();
        startFolder_ = QDir::currentPath();
    }

    void init() {
        ErrorBoxTest::init();
        root_ = std::make_unique<QTemporaryDir>();
        QVERIFY(root_->isValid());
        root_bytes_ = bytedist::FileNameBytes(root_->path());
        one_ = root_bytes_ + "/one";
        two_ = root_bytes_ + "/two";
        QVERIFY(QDir().mkpath(bytedist::FileNameQString(one_)));
        QVERIFY(QDir().mkpath(bytedist::FileNameQString(two_)));
        WriteFile(one_ + "/a", QByteArray(3000, 'x') + "then other bytes");
        WriteFile(one_ + "/b", "a second, shorter file");
        WriteFile(two_ + "/c", "a third file, in another folder");
        QVERIFY(QDir::setCurrent(root_->path()));
    }

    void cleanup() {
        windows_.reset();
        QDir::setCurrent(startFolder_);
        // Qt's own clean-up cannot name this one; leave the temporary folder removable.
        ::unlink((root_bytes_ + "/caf\xe9").c_str());
        root_.reset();
        ErrorBoxTest::cleanup();
    }

    // Relative names are taken from the folder the command was started in.
    void windowOptionDrawsWhatTickingDraws() {
        const Picture ticked = Ticked();
        QVERIFY(QDir::setCurrent(root_->path()));
        std::vector<std::string> handed;
        QCOMPARE(CommandLine({"--window", "one/a", one_ + "/b"}, windows_, handed), 0);
        QCOMPARE(handed, (std::vector<std::string>{one_ + "/a", one_ + "/b"}));
        QVERIFY(theMainWindow->isVisible());
        QVERIFY(OnScreen() == ticked);
        QCOMPARE(theMainWindow->gauge->PercentDone(), 100);
    }

    void dropDrawsWhatTickingDraws() {
        const Picture ticked = Ticked();
        Start();
        QVERIFY(theMainWindow->acceptDrops());
        // The folder between the files is skipped, as a ticked file that is missing would be.
        QVERIFY(Drop({FileUrl(one_ + "/a"), FileUrl(two_), FileUrl(one_ + "/b")}));
        QCOMPARE(runs_, 1);
        QVERIFY(OnScreen() == ticked);
        QCOMPARE(theMainWindow->gauge->PercentDone(), 100);
    }

    void drops_data() {
        // Links with a scheme as they are; a bare name is a file link into the temporary folder.
        QTest::addColumn<QList<QByteArray>>("links");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QList<QByteArray>>("drawn");  // in the temporary folder
        using Names = QList<QByteArray>;
        QTest::newRow("files of two folders")
            << Names{"one/b", "two/c"} << true << Names{"one/b", "two/c"};
        QTest::newRow("a folder alone") << Names{"two"} << true << Names{};
        QTest::newRow("a name that is not UTF-8") << Names{"caf\xe9"} << true << Names{"caf\xe9"};
        QTest::newRow("links to other machines")
            << Names{"https://example.org/one/a", "file://elsewhere/etc/hostname"} << false
            << Names{};
        QTest::newRow("a link to another machine among files")
            << Names{"https://example.org/x", "one/a"} << true << Names{"one/a"};
    }
    void drops() {
        QFETCH(QList<QByteArray>, links);
        QFETCH(bool, taken);
        QFETCH(QList<QByteArray>, drawn);
        WriteFile(root_bytes_ + "/caf\xe9", "named in Latin-1");
        QList<QUrl> urls;
        for (const QByteArray& link : links)
            urls << (link.contains("://") ? QUrl::fromEncoded(link)
                                          : FileUrl(root_bytes_ + "/" + link.toStdString()));
        Start();
        const Picture before = OnScreen();
        QCOMPARE(Drop(urls), taken);
        QCOMPARE(runs_, taken ? 1 : 0);
        if (!taken) {
            QVERIFY(OnScreen() == before);
            return;
        }
        std::vector<std::string> paths;
        for (const QByteArray& name : drawn)
            paths.push_back(root_bytes_ + "/" + name.toStdString());
        QVERIFY(OnScreen() == RunOver(paths));
        // Every file was found and read, whatever its name: it has bars.
        if (!drawn.isEmpty()) QVERIFY(OnScreen() != RunOver({}));
    }

    // A new scale or size draws the opened files, from any current folder, until "Готово" draws
    // the ticked ones; from then on the runs draw the dialog's ticks again.
    void openedFilesStayUntilDone() {
        std::vector<std::string> handed;
        QCOMPARE(CommandLine({"--window", "two/c", "one/a"}, windows_, handed), 0);
        theMainWindow->runStarting = [this](QSize) { ++runs_; };
        const std::vector<std::string> opened = {two_ + "/c", one_ + "/a"};
        QVERIFY(OnScreen() == RunOver(opened));

        QVERIFY(QDir::setCurrent(bytedist::FileNameQString(one_)));
        theMainWindow->scaleBox->setCurrentText(QStringLiteral("7"));
        Settle();
        QVERIFY(OnScreen() == RunOver(opened, 7));
        theMainWindow->resize(900, 500);
        Settle();
        QCOMPARE(theMainWindow->image->size(), QSize(900 - 18 - 24, 500 - 45 - 40));
        QVERIFY(OnScreen() == RunOver(opened, 7));

        // "Отмена" leaves the opened files in place.
        theFileDialog->show();
        QTest::mouseClick(theFileDialog->cancelButton, Qt::LeftButton);
        theMainWindow->scaleBox->setCurrentText(QStringLiteral("8"));
        Settle();
        QVERIFY(OnScreen() == RunOver(opened, 8));

        TickAll(one_);
        const std::vector<std::string> ticked = {one_ + "/a", one_ + "/b"};
        QVERIFY(OnScreen() == RunOver(ticked, 8));
        theMainWindow->scaleBox->setCurrentText(QStringLiteral("9"));
        Settle();
        QVERIFY(OnScreen() == RunOver(ticked, 9));
    }
};

QTEST_MAIN(OpenFilesTest)
#include "test_open_files.moc"
