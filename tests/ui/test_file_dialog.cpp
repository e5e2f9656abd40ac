// The file selection dialog: what its linked controls list, how ticks follow "Выделение",
// what persists while it is hidden, its keys, its runs and its failures. No modal loop: the dialog
// is shown with show() and driven by simulated input or by the handlers the input reaches.

#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "diagram/canvas.h"
#include "platform/filename.h"
#include "platform/filesys.h"
#include "platform/gauge.h"
#include "platform/guard.h"
#include "platform/image.h"
#include "run/analysis_run.h"
#include "stats/tables.h"
#include "tests/support/runs.h"
#include "ui/file_dialog.h"
#include "ui/main_window.h"

using bytedist::CheckList;
using bytedist::FileSelectionDialog;
using bytedist::FolderList;
using bytedist::MainWindow;
using bytedist::test_support::WaitForRuns;

namespace {

// Every error box shown, as its text.
std::vector<std::string>& Boxes() {
    static std::vector<std::string> boxes;
    return boxes;
}

void WriteFile(const QString& path, const QByteArray& content = "abc") {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

// "name:1" per item, 1 for ticked.
QString Ticks(const CheckList* list) {
    QStringList items;
    for (int row = 0; row < list->Count(); ++row)
        items << list->Text(row) +
                     (list->Checked(row) ? QStringLiteral(":1") : QStringLiteral(":0"));
    return items.join(u' ');
}

QStringList Names(const CheckList* list) {
    QStringList names;
    for (int row = 0; row < list->Count(); ++row) names << list->Text(row);
    return names;
}

int LineOf(const FolderList* list, const QString& folder) {
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->data(FolderList::PathRole).toString() == folder) return row;
    return -1;
}

// Opens a folder list line by double-clicking it.
void DoubleClickLine(FolderList* list, int row) {
    QVERIFY(row >= 0);
    const QPoint point = list->visualItemRect(list->item(row)).center();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, point);
}

// Where the style puts the check square of a check list line.
QRect CheckSquare(CheckList* list, int row) {
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(list->item(row));
    option.font = list->font();
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = list->Text(row);
    option.checkState = list->Checked(row) ? Qt::Checked : Qt::Unchecked;
    return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
}

}  // namespace

class TestDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout();
    void listing_data();
    void listing();
    void selectionFollowsFoldersAndMasks();
    void tickingByMouseAndSpace();
    void repickingReadsNothing();
    void cancelKeepsEverything();
    void keys();
    void unenterableFolder_data();
    void unenterableFolder();
    void unlistableFolder();
    void drives();
    void label_data();
    void label();
    void run_data();
    void run();
    void namesThatAreNotUtf8();
    void savedDiagramEqualsTheHeadlessOne();
    void imageMenuWritesWhatTheCommandWrites();
    void imageMenuErrorsAreReported();
    void exactSharesRedrawAsAScaleChangeDoes();
    void readoutShowsWhatTheColumnShows();
    void busyCursorWhileARunWorks();
    void doneNeedsALiveMainWindow();
    void laterRunsFindUnchangedFilesInTheCache();
    void escStopsARunAndKeepsThePicture_data();
    void escStopsARunAndKeepsThePicture();

private:
    // A main window and the dialog over `folder` with every file ticked and drawn by "Готово".
    std::unique_ptr<MainWindow> DrawAll(const QString& folder);

    // A dialog created with `folder` as the process's current folder, shown.
    void Open(const QString& folder);

    QString startFolder_;
    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<FileSelectionDialog> dialog_;
};

void TestDialog::initTestCase() {
    startFolder_ = QDir::currentPath();
    bytedist::SetErrorBoxSink(
        [](const std::string&, const std::string& text) { Boxes().push_back(text); });
}

void TestDialog::init() {
    Boxes().clear();
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
}

void TestDialog::cleanup() {
    dialog_.reset();
    QDir::setCurrent(startFolder_);
    root_.reset();
}

void TestDialog::Open(const QString& folder) {
    QVERIFY(QDir::setCurrent(folder));
    dialog_ = std::make_unique<FileSelectionDialog>();
    dialog_->show();
}

void TestDialog::layout() {
    Open(root_->path());
    FileSelectionDialog& d = *dialog_;
    QCOMPARE(d.windowTitle(), QStringLiteral("Выбор файлов"));
    QCOMPARE(d.size(), QSize(802, 373));
    QCOMPARE(d.minimumSize(), d.maximumSize());
    QVERIFY(!(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(d.windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(d.font().pixelSize(), 11);
    QCOMPARE(d.driveBox->geometry(), QRect(16, 8, 777, 19));
    QCOMPARE(d.folderList->geometry(), QRect(16, 32, 777, 97));
    QCOMPARE(d.checkList->geometry(), QRect(16, 160, 777, 129));
    QCOMPARE(d.filterBox->geometry(), QRect(16, 296, 113, 21));
    QCOMPARE(d.selectAllBox->geometry(), QRect(696, 296, 97, 17));
    QCOMPARE(d.doneButton->geometry(), QRect(640, 336, 75, 25));
    QCOMPARE(d.cancelButton->geometry(), QRect(720, 336, 75, 25));
    QCOMPARE(d.folderLabel->pos(), QPoint(16, 136));
    QCOMPARE(d.selectAllBox->text(), QStringLiteral("Выделение"));
    QCOMPARE(d.doneButton->text(), QStringLiteral("Готово"));
    QCOMPARE(d.cancelButton->text(), QStringLiteral("Отмена"));
    QVERIFY(!d.selectAllBox->isChecked());
    QVERIFY(!d.doneButton->isDefault() && !d.doneButton->autoDefault());
    QVERIFY(!d.cancelButton->isDefault() && !d.cancelButton->autoDefault());

    const std::vector<QWidget*> order = {d.driveBox,     d.folderList, d.filterBox,   d.checkList,
                                         d.selectAllBox, d.doneButton, d.cancelButton};
    QCOMPARE(d.focusWidget(), order.front());
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        QTest::keyClick(order[i], Qt::Key_Tab);
        QCOMPARE(d.focusWidget(), order[i + 1]);
    }

    QStringList entries;
    for (int i = 0; i < d.filterBox->count(); ++i) entries << d.filterBox->itemText(i);
    QCOMPARE(entries, (QStringList{"All files (*.*)", "HTML", "TXT", "EXE"}));
    QCOMPARE(d.filterBox->currentIndex(), 0);
    QCOMPARE(d.fileList->Mask(), QStringLiteral("*.*"));
    QVERIFY(d.driveBox->Drives().contains(QStringLiteral("/")));
    QCOMPARE(d.driveBox->Drive(), bytedist::DriveOfFolder(d.driveBox->Drives(), root_->path()));
}

void TestDialog::listing_data() {
    QTest::addColumn<int>("filter");
    QTest::addColumn<QStringList>("names");
    // clang-format off
    QTest::newRow("all files") << 0
                               << QStringList{"a.txt", "B.txt", "c.TXT", "link.txt", "page.html", "README",
                                              "tool.exe"};
    QTest::newRow("HTML") << 1 << QStringList{"page.html"};
    QTest::newRow("TXT") << 2 << QStringList{"a.txt", "B.txt", "c.TXT", "link.txt"};
    QTest::newRow("EXE") << 3 << QStringList{"tool.exe"};
    // clang-format on
}

// Only ordinary files (and links to them), no hidden ones, sorted ignoring case; folders, FIFOs
// and dangling links never appear, whatever the mask.
void TestDialog::listing() {
    QFETCH(int, filter);
    QFETCH(QStringList, names);
    const QString folder = root_->path();
    for (const char* name :
         {"c.TXT", "a.txt", "B.txt", "README", "page.html", "tool.exe", ".hidden.txt"})
        WriteFile(folder + '/' + name);
    QVERIFY(QDir(folder).mkdir("folder.txt"));
    QVERIFY(QDir(folder).mkdir(".secret"));
    QVERIFY(QDir(folder).mkdir("Beta"));
    QVERIFY(QDir(folder).mkdir("alpha"));
    QCOMPARE(::mkfifo(QFile::encodeName(folder + "/pipe.txt").constData(), 0600), 0);
    QVERIFY(QFile::link(folder + "/a.txt", folder + "/link.txt"));
    QVERIFY(QFile::link(folder + "/nowhere", folder + "/dead.txt"));

    Open(folder);
    QSignalSpy readings(dialog_->fileList, &bytedist::FileList::Change);
    dialog_->filterBox->ChooseEntry(filter);
    QCOMPARE(readings.count(), filter == 0 ? 0 : 1);
    QCOMPARE(Names(dialog_->checkList), names);

    // The folder list: "/" down to the folder, its line selected, then its visible subfolders.
    const QStringList levels = folder.split(u'/', Qt::SkipEmptyParts);
    const QStringList lines =
        QStringList{"/"} + levels + QStringList{"alpha", "Beta", "folder.txt"};
    QStringList shown;
    for (int row = 0; row < dialog_->folderList->count(); ++row)
        shown << dialog_->folderList->item(row)->text();
    QCOMPARE(shown, lines);
    QCOMPARE(dialog_->folderList->currentRow(), levels.size());
}

// "Выделение" decides the ticks of every new list; single ticks never change it and never carry
// over to another folder or mask.
void TestDialog::selectionFollowsFoldersAndMasks() {
    const QString one = root_->path() + "/one";
    const QString two = root_->path() + "/two";
    QVERIFY(QDir().mkpath(one) && QDir().mkpath(two));
    for (const char* name : {"x1.txt", "x2.bin"}) WriteFile(one + '/' + name);
    for (const char* name : {"y1.txt", "y2.txt", "y3.bin"}) WriteFile(two + '/' + name);
    Open(one);
    FileSelectionDialog& d = *dialog_;
    CheckList* list = d.checkList;
    QCOMPARE(Ticks(list), QStringLiteral("x1.txt:0 x2.bin:0"));

    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(Ticks(list), QStringLiteral("x1.txt:0 x2.bin:1"));
    QVERIFY(!d.selectAllBox->isChecked());

    DoubleClickLine(d.folderList, LineOf(d.folderList, root_->path()));
    DoubleClickLine(d.folderList, LineOf(d.folderList, two));
    QCOMPARE(d.folderList->Directory(), two);
    QCOMPARE(QDir::currentPath(), two);
    QCOMPARE(Ticks(list), QStringLiteral("y1.txt:0 y2.txt:0 y3.bin:0"));

    QTest::mouseClick(d.selectAllBox, Qt::LeftButton);
    QVERIFY(d.selectAllBox->isChecked());
    QCOMPARE(Ticks(list), QStringLiteral("y1.txt:1 y2.txt:1 y3.bin:1"));
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(Ticks(list), QStringLiteral("y1.txt:0 y2.txt:1 y3.bin:1"));
    QVERIFY(d.selectAllBox->isChecked());

    // The mask changes by the arrow keys on the filter box: All files -> HTML -> TXT.
    d.filterBox->setFocus();
    QTest::keyClick(d.filterBox, Qt::Key_Down);
    QCOMPARE(Ticks(list), QString());
    QTest::keyClick(d.filterBox, Qt::Key_Down);
    QCOMPARE(d.fileList->Mask(), QStringLiteral("*.txt"));
    QCOMPARE(Ticks(list), QStringLiteral("y1.txt:1 y2.txt:1"));

    DoubleClickLine(d.folderList, LineOf(d.folderList, root_->path()));
    DoubleClickLine(d.folderList, LineOf(d.folderList, one));
    QCOMPARE(Ticks(list), QStringLiteral("x1.txt:1"));

    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Space);
    QTest::keyClick(list, Qt::Key_Space);
    QTest::mouseClick(d.selectAllBox, Qt::LeftButton);
    QVERIFY(!d.selectAllBox->isChecked());
    QCOMPARE(Ticks(list), QStringLiteral("x1.txt:0"));
}

// A click on the check square ticks; a click on the text only selects the line.
void TestDialog::tickingByMouseAndSpace() {
    for (const char* name : {"a", "b"}) WriteFile(root_->path() + '/' + name);
    Open(root_->path());
    CheckList* list = dialog_->checkList;
    const QRect square = CheckSquare(list, 1);
    QVERIFY(square.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, square.center());
    QCOMPARE(Ticks(list), QStringLiteral("a:0 b:1"));
    const QRect line = list->visualItemRect(list->item(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(line.right() - 20, line.center().y()));
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(Ticks(list), QStringLiteral("a:0 b:1"));
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(Ticks(list), QStringLiteral("a:1 b:1"));
    QVERIFY(!dialog_->selectAllBox->isChecked());
}

// Choosing the selected filter entry again or opening the current folder's line reads nothing,
// and the ticks stay.
void TestDialog::repickingReadsNothing() {
    for (const char* name : {"a.txt", "b.txt"}) WriteFile(root_->path() + '/' + name);
    Open(root_->path());
    FileSelectionDialog& d = *dialog_;
    d.checkList->SetChecked(1, true);
    QSignalSpy readings(d.fileList, &bytedist::FileList::Change);
    WriteFile(root_->path() + "/c.txt");  // would show up on any reading

    emit d.filterBox->activated(d.filterBox->currentIndex());
    DoubleClickLine(d.folderList, d.folderList->currentRow());
    QCOMPARE(d.folderList->Directory(), root_->path());
    QCOMPARE(readings.count(), 0);
    QCOMPARE(Ticks(d.checkList), QStringLiteral("a.txt:0 b.txt:1"));

    d.filterBox->ChooseEntry(2);  // a different mask reads again, from scratch
    QCOMPARE(readings.count(), 1);
    QCOMPARE(Ticks(d.checkList), QStringLiteral("a.txt:0 b.txt:0 c.txt:0"));
    QCOMPARE(Boxes().size(), 0u);
}

// "Отмена" and the close button only hide: folder, filter, ticks and focus are there on the next
// display, which reads nothing.
void TestDialog::cancelKeepsEverything() {
    const QString sub = root_->path() + "/sub";
    QVERIFY(QDir().mkpath(sub));
    for (const char* name : {"p.txt", "q.txt", "r.bin"}) WriteFile(sub + '/' + name);
    Open(root_->path());
    FileSelectionDialog& d = *dialog_;
    DoubleClickLine(d.folderList, LineOf(d.folderList, sub));
    d.filterBox->ChooseEntry(2);
    d.checkList->SetChecked(1, true);
    const QString label = d.folderLabel->text();
    QSignalSpy readings(d.fileList, &bytedist::FileList::Change);

    for (int round = 0; round < 2; ++round) {
        // A click on "Отмена" gives it the focus; the close button leaves the focus where it is.
        QWidget* focus = round == 0 ? static_cast<QWidget*>(d.cancelButton) : d.checkList;
        if (round == 0) {
            QTest::mouseClick(d.cancelButton, Qt::LeftButton);
        } else {
            d.checkList->setFocus();
            QVERIFY(d.close());
        }
        QVERIFY(!d.isVisible());
        WriteFile(sub + QStringLiteral("/new%1.txt").arg(round));
        d.show();
        QCOMPARE(d.folderList->Directory(), sub);
        QCOMPARE(d.folderLabel->text(), label);
        QCOMPARE(d.filterBox->currentIndex(), 2);
        QCOMPARE(Ticks(d.checkList), QStringLiteral("p.txt:0 q.txt:1"));
        QCOMPARE(d.focusWidget(), focus);
        QCOMPARE(readings.count(), 0);
    }
    // "Отмена" on a hidden dialog changes nothing.
    d.hide();
    d.onCancel();
    QVERIFY(!d.isVisible());
    QCOMPARE(Ticks(d.checkList), QStringLiteral("p.txt:0 q.txt:1"));
}

// No default or cancel button: Escape closes nothing and Enter presses only a focused button.
// In the folder list a click only selects a line and Enter opens it.
void TestDialog::keys() {
    const QString sub = root_->path() + "/sub";
    QVERIFY(QDir().mkpath(sub));
    Open(root_->path());
    FileSelectionDialog& d = *dialog_;
    QSignalSpy finished(&d, &QDialog::finished);
    const int line = LineOf(d.folderList, sub);
    QTest::mouseClick(d.folderList->viewport(), Qt::LeftButton, {},
                      d.folderList->visualItemRect(d.folderList->item(line)).center());
    QCOMPARE(d.folderList->currentRow(), line);
    QCOMPARE(d.folderList->Directory(), root_->path());
    QTest::keyClick(d.folderList, Qt::Key_Return);
    QCOMPARE(d.folderList->Directory(), sub);
    QVERIFY(d.isVisible());
    for (QWidget* w :
         std::vector<QWidget*>{d.checkList, d.selectAllBox, d.filterBox, d.cancelButton}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Escape);
        QVERIFY(d.isVisible());
    }
    for (QWidget* w : std::vector<QWidget*>{d.checkList, d.selectAllBox, d.driveBox}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Return);
        QVERIFY(d.isVisible());
    }
    QCOMPARE(finished.count(), 0);
    d.cancelButton->setFocus();
    QTest::keyClick(d.cancelButton, Qt::Key_Return);
    QVERIFY(!d.isVisible());
    QCOMPARE(finished.count(), 1);
}

// A folder that cannot be entered: one error box naming it and the reason, and the dialog stays
// on the previous folder in every respect. The box names the folder in double quotes where its
// name is UTF-8, else as the command quotes names, so that no byte of the name is lost.
void TestDialog::unenterableFolder_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("named");  // how the box names <root>/name, the root left out
    QTest::newRow("plain") << QByteArray("gone") << QByteArray("\"<root>/gone\"");
    QTest::newRow("UTF-8") << QByteArray("d\xc3\xa9j\xc3\xa0")
                           << QByteArray("\"<root>/d\xc3\xa9j\xc3\xa0\"");
    QTest::newRow("not UTF-8") << QByteArray("d\xe9j\xe0") << QByteArray("$'<root>/d\\351j\\340'");
    QTest::newRow("control character") << QByteArray("a\tb") << QByteArray("\"<root>/a\tb\"");
}

void TestDialog::unenterableFolder() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, named);
    const std::string root = bytedist::FileNameBytes(root_->path());
    const std::string goneBytes = root + "/" + name.toStdString();
    const QString gone = bytedist::FileNameQString(goneBytes);
    QCOMPARE(::mkdir(goneBytes.c_str(), 0700), 0);
    WriteFile(root_->path() + "/kept.txt");
    Open(root_->path());
    FileSelectionDialog& d = *dialog_;
    d.checkList->SetChecked(0, true);
    const QString label = d.folderLabel->text();
    const int lines = d.folderList->count();
    const int row = LineOf(d.folderList, gone);
    QCOMPARE(::rmdir(goneBytes.c_str()), 0);

    DoubleClickLine(d.folderList, row);
    QCOMPARE(Boxes().size(), 1u);
    const QString text = QString::fromStdString(Boxes().front());
    QVERIFY2(text.contains("No such file or directory"), qPrintable(text));
    QCOMPARE(Boxes().front(), "Cannot open folder " +
                                  named.replace("<root>", root.c_str()).toStdString() +
                                  ": No such file or directory.");
    QCOMPARE(d.folderList->Directory(), root_->path());
    QCOMPARE(d.folderList->count(), lines);
    QCOMPARE(d.fileList->Directory(), root_->path());
    QCOMPARE(d.folderLabel->text(), label);
    QCOMPARE(QDir::currentPath(), root_->path());
    QCOMPARE(Ticks(d.checkList), QStringLiteral("kept.txt:1"));
}

// A folder that can be entered but not listed gives an empty list and no error.
void TestDialog::unlistableFolder() {
    if (::geteuid() == 0) QSKIP("permission bits do not bind root");
    const QString locked = root_->path() + "/locked";
    QVERIFY(QDir().mkpath(locked));
    WriteFile(locked + "/hidden-by-mode.txt");
    QCOMPARE(::chmod(QFile::encodeName(locked).constData(), 0100), 0);
    Open(root_->path());
    DoubleClickLine(dialog_->folderList, LineOf(dialog_->folderList, locked));
    QCOMPARE(dialog_->folderList->Directory(), locked);
    QCOMPARE(dialog_->checkList->Count(), 0);
    QCOMPARE(Boxes().size(), 0u);
    ::chmod(QFile::encodeName(locked).constData(), 0700);
}

// Choosing a drive goes to the folder last used on it, else to its root; the drive holding the
// current folder is selected. Two folders of the fixture stand in for mount points.
void TestDialog::drives() {
    const QString start = root_->path() + "/start";
    const QString mount = root_->path() + "/mount";
    const QString deep = mount + "/deep";
    QVERIFY(QDir().mkpath(start) && QDir().mkpath(deep));
    Open(start);
    FileSelectionDialog& d = *dialog_;
    bytedist::DriveBox* box = d.driveBox;
    box->SetDrives({"/", mount, root_->path() + "/absent"});
    QCOMPARE(box->Drive(), QStringLiteral("/"));

    emit box->activated(1);
    QCOMPARE(d.folderList->Directory(), mount);
    DoubleClickLine(d.folderList, LineOf(d.folderList, deep));
    QCOMPARE(d.folderList->Directory(), deep);
    emit box->activated(0);
    QCOMPARE(d.folderList->Directory(), start);
    QCOMPARE(box->Drive(), QStringLiteral("/"));
    emit box->activated(1);
    QCOMPARE(d.folderList->Directory(), deep);
    QCOMPARE(QDir::currentPath(), deep);

    // Opening a folder of another file system selects that one.
    d.folderList->SetDirectory(start);
    QCOMPARE(box->Drive(), QStringLiteral("/"));

    // The folder last used there has gone: the drive's root.
    QVERIFY(QDir(deep).removeRecursively());
    emit box->activated(1);
    QCOMPARE(d.folderList->Directory(), mount);
    QCOMPARE(Boxes().size(), 0u);

    // A drive that cannot be entered keeps its entry selected while the folder stays.
    emit box->activated(2);
    QCOMPARE(Boxes().size(), 1u);
    QCOMPARE(box->currentIndex(), 2);
    QCOMPARE(d.folderList->Directory(), mount);
}

void TestDialog::label_data() {
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("shown");  // "whole", "shortened" or "name"
    // clang-format off
    QTest::newRow("short path whole") << QStringList{"data", "logs"} << "whole";
    const QString long40 = QString(40, u'd');
    QTest::newRow("deep path shortened")
        << QStringList{long40 + "1", long40 + "2", long40 + "3", long40 + "4", long40 + "5", "data", "logs"}
        << "shortened";
    QTest::newRow("long last name alone") << QStringList{"data", QString(250, u'W')} << "name";
    // clang-format on
}

// The label shows the current folder, shortened from the left to fit 777 pixels, and sizes
// itself to its text; the run still gets the whole folder.
void TestDialog::label() {
    QFETCH(QStringList, folders);
    QFETCH(QString, shown);
    const QString folder = root_->path() + '/' + folders.join(u'/');
    QVERIFY(QDir().mkpath(folder));
    Open(folder);
    const QLabel* label = dialog_->folderLabel;
    const QFontMetrics metrics(label->font());
    const QString text = label->text();
    if (shown == "whole") {
        QCOMPARE(text, folder);
    } else if (shown == "shortened") {
        QVERIFY2(text.startsWith("/.../") && text.endsWith("/data/logs"), qPrintable(text));
        QVERIFY(metrics.horizontalAdvance(text) <= 777);
        // As little as possible gave way: one more leading folder would not fit.
        const QString tail = text.mid(5);
        const QString previous = folder.left(folder.size() - tail.size() - 1).section(u'/', -1);
        const QString longer = "/.../" + previous + '/' + tail;
        QVERIFY(metrics.horizontalAdvance(longer) > 777);
    } else {
        QCOMPARE(text, folders.last());
    }
    QCOMPARE(label->width(), label->sizeHint().width());
    QCOMPARE(dialog_->folderList->Directory(), folder);
}

void TestDialog::run_data() {
    QTest::addColumn<QList<QByteArray>>("contents");  // of the ticked files, in list order
    QTest::addColumn<int>("deleted");                 // the file deleted before the run, or -1
    QTest::addColumn<bool>("byScaleChange");  // started by a new scale while the dialog is hidden
    QTest::addColumn<int>("drawn");           // leading files that the picture shows
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("box");
    // clang-format off
    QTest::newRow("second file of 2 bytes") << QList<QByteArray>{"first file", "ab", "third file"} << -1
                                            << false << 1 << 33 << "Floating point division by zero.";
    QTest::newRow("ticked file deleted") << QList<QByteArray>{"kept file", "gone file"} << 1 << false << 2
                                         << 100 << "";
    QTest::newRow("nothing ticked") << QList<QByteArray>{} << -1 << false << 0 << 0 << "";
    QList<QByteArray> many;
    for (int i = 0; i < 150; ++i) many << QByteArray::number(1000 + i);
    QTest::newRow("150 files") << many << -1 << false << 150 << 100 << "";
    QTest::newRow("after cancel, new scale") << QList<QByteArray>{"one file", "another file"} << -1 << true << 2
                                             << 100 << "";
    // clang-format on
}

// The run draws the ticked files of the dialog's folder, in list order, at the main window's
// scale and image size; an error stops it and leaves the dialog open, success closes it.
void TestDialog::run() {
    QFETCH(QList<QByteArray>, contents);
    QFETCH(int, deleted);
    QFETCH(bool, byScaleChange);
    QFETCH(int, drawn);
    QFETCH(int, percent);
    QFETCH(QString, box);
    const QString folder = root_->path() + "/files";
    QVERIFY(QDir().mkpath(folder));
    std::vector<std::string> paths;
    for (int i = 0; i < contents.size(); ++i) {
        const QString name = QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'));
        WriteFile(folder + '/' + name, contents[i]);
        paths.push_back(
            bytedist::JoinPath(QFile::encodeName(folder).toStdString(), name.toStdString()));
    }
    WriteFile(root_->path() + "/unticked", "never drawn");

    auto mainWindow = std::make_unique<MainWindow>();
    QVERIFY(mainWindow->session().Tables());
    Open(root_->path());
    mainWindow->setFileDialog(dialog_.get());
    FileSelectionDialog& d = *dialog_;
    DoubleClickLine(d.folderList, LineOf(d.folderList, folder));
    QCOMPARE(d.checkList->Count(), contents.size());
    if (!contents.isEmpty()) QTest::mouseClick(d.selectAllBox, Qt::LeftButton);
    if (deleted >= 0)
        QVERIFY(QFile::remove(QString::fromStdString(paths[static_cast<std::size_t>(deleted)])));

    if (byScaleChange) {
        QTest::mouseClick(d.cancelButton, Qt::LeftButton);
        mainWindow->scaleBox->setCurrentText(QStringLiteral("7"));
    } else {
        QTest::mouseClick(d.doneButton, Qt::LeftButton);
    }
    WaitForRuns(mainWindow.get());

    QCOMPARE(mainWindow->gauge->PercentDone(), percent);
    QCOMPARE(Boxes().size(), box.isEmpty() ? 0u : 1u);
    if (!box.isEmpty()) QCOMPARE(QString::fromStdString(Boxes().front()), box);
    QCOMPARE(d.isVisible(), !box.isEmpty());

    bytedist::PercentTables tables;
    bytedist::TBitmap expected;
    const std::vector<std::string> drawnPaths(paths.begin(), paths.begin() + drawn);
    bytedist::RunAnalysis(
        tables, expected,
        bytedist::RunRequest{mainWindow->image->width(), mainWindow->image->height(),
                             byScaleChange ? 7 : 100, drawnPaths});
    const bytedist::TBitmap& picture = mainWindow->image->Picture();
    QCOMPARE(picture.Width(), mainWindow->image->width());
    QCOMPARE(picture.Height(), mainWindow->image->height());
    QVERIFY(std::equal(picture.Data().begin(), picture.Data().end(), expected.Data().begin(),
                       expected.Data().end()));
}

// Folder and file names are bytes: one that is not valid UTF-8 is listed, entered and analysed
// like any other, not lost in decoding.
void TestDialog::namesThatAreNotUtf8() {
    const std::string root = bytedist::FileNameBytes(root_->path());
    const std::string folder = root + "/d\xe9j\xe0";
    const std::string file = folder + "/caf\xe9.bin";
    QCOMPARE(::mkdir(folder.c_str(), 0700), 0);
    { std::ofstream(file, std::ios::binary) << "some bytes"; }
    auto mainWindow = std::make_unique<MainWindow>();
    Open(root_->path());
    mainWindow->setFileDialog(dialog_.get());
    FileSelectionDialog& d = *dialog_;
    DoubleClickLine(d.folderList, LineOf(d.folderList, bytedist::FileNameQString(folder)));
    QCOMPARE(bytedist::FileNameBytes(bytedist::CurrentFolder()), folder);
    QCOMPARE(d.checkList->Count(), 1);
    QCOMPARE(bytedist::FileNameBytes(d.checkList->Text(0)), std::string("caf\xe9.bin"));
    QTest::mouseClick(d.selectAllBox, Qt::LeftButton);
    QTest::mouseClick(d.doneButton, Qt::LeftButton);
    WaitForRuns(mainWindow.get());
    QVERIFY(Boxes().empty());
    QCOMPARE(mainWindow->gauge->PercentDone(), 100);
    // The tables hold the last file analysed: two of its ten bytes are 's'.
    QCOMPARE(mainWindow->session().Tables()->BytePercent()['s'], 20.0f);
    // Qt's own clean-up cannot name these; leave the temporary folder removable.
    QVERIFY(QDir::setCurrent(root_->path()));
    QCOMPARE(::unlink(file.c_str()), 0);
    QCOMPARE(::rmdir(folder.c_str()), 0);
}

// What the windows save after a run is byte for byte what the headless command writes for the
// same files, size and scale; saving twice without a run in between writes the same file.
void TestDialog::savedDiagramEqualsTheHeadlessOne() {
    const QString folder = root_->path();
    WriteFile(folder + "/one", QByteArray(5000, 'x') + "mixed with other bytes");
    WriteFile(folder + "/two", "a second, shorter file");
    auto mainWindow = std::make_unique<MainWindow>();
    mainWindow->scaleBox->setCurrentText(QStringLiteral("20"));
    Open(folder);
    mainWindow->setFileDialog(dialog_.get());
    QTest::mouseClick(dialog_->selectAllBox, Qt::LeftButton);
    QTest::mouseClick(dialog_->doneButton, Qt::LeftButton);
    WaitForRuns(mainWindow.get());
    QVERIFY(Boxes().empty());

    QString answer;
    mainWindow->askSavePath = [&](QWidget*, const QString&) {
        return std::optional<QString>(answer);
    };
    for (const char* name : {"/first", "/second"}) {
        answer = folder + name;
        mainWindow->saveDiagramButton->click();
    }
    QVERIFY(Boxes().empty());

    const QSize size = mainWindow->image->size();
    QProcess command;
    command.start(
        QStringLiteral(BYTEDIST_EXE),
        {"--scale", "20", "--size", QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
         "--output", folder + "/headless.bmp", folder + "/one", folder + "/two"});
    QVERIFY(command.waitForFinished(60000));
    QCOMPARE(command.exitCode(), 0);

    auto bytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray headless = bytes(folder + "/headless.bmp");
    QCOMPARE(headless.size(), 54 + 4 * size.width() * size.height());
    QCOMPARE(bytes(folder + "/first.bmp"), headless);
    QCOMPARE(bytes(folder + "/second.bmp"), headless);
}

std::unique_ptr<MainWindow> TestDialog::DrawAll(const QString& folder) {
    auto mainWindow = std::make_unique<MainWindow>();
    Open(folder);
    mainWindow->setFileDialog(dialog_.get());
    QTest::mouseClick(dialog_->selectAllBox, Qt::LeftButton);
    QTest::mouseClick(dialog_->doneButton, Qt::LeftButton);
    WaitForRuns(mainWindow.get());
    return mainWindow;
}

namespace {

QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the headless command writes to standard output for these arguments.
QByteArray Command(const QStringList& arguments) {
    QProcess command;
    command.start(QStringLiteral(BYTEDIST_EXE), arguments);
    if (!command.waitForFinished(60000) || command.exitCode() != 0) return "command failed";
    return command.readAllStandardOutput();
}

}  // namespace

// The image menu's summary, tables and PNG are what the command gives for the drawn files, at
// the image's size and the window's scale; each save dialog offers the path chosen before.
void TestDialog::imageMenuWritesWhatTheCommandWrites() {
    const QString folder = root_->path();
    WriteFile(folder + "/one", QByteArray(5000, 'x') + "mixed with other bytes");
    WriteFile(folder + "/two, with a comma", "a second, shorter file");
    auto mainWindow = DrawAll(folder);
    QVERIFY(Boxes().empty());
    const QStringList files = {folder + "/one", folder + "/two, with a comma"};

    mainWindow->copySummaryAction->trigger();
    WaitForRuns(mainWindow.get());
    QCOMPARE(QGuiApplication::clipboard()->text().toUtf8(),
             Command(QStringList{"--summary"} + files));

    QStringList offered;
    QString answer;
    const auto ask = [&](QWidget*, const QString& last) {
        offered << last;
        return std::optional<QString>(answer);
    };
    mainWindow->askTablesPath = ask;
    mainWindow->askPngPath = ask;
    answer = folder + "/tables";  // ".csv" is added
    mainWindow->saveTablesAction->trigger();
    WaitForRuns(mainWindow.get());
    answer = folder + "/again.CSV";  // already there
    mainWindow->saveTablesAction->trigger();
    WaitForRuns(mainWindow.get());
    QCOMPARE(Bytes(folder + "/tables.csv"), Command(QStringList{"--tables", "-"} + files));
    QCOMPARE(Bytes(folder + "/again.CSV"), Bytes(folder + "/tables.csv"));

    answer = folder + "/picture";
    mainWindow->savePngAction->trigger();
    WaitForRuns(mainWindow.get());
    const QSize size = mainWindow->image->size();
    QCOMPARE(
        Bytes(folder + "/picture.png"),
        Command(QStringList{"--size", QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
                            "--output", folder + "/headless.png"} +
                files)
                .isEmpty()
            ? Bytes(folder + "/headless.png")
            : QByteArray("command wrote to standard output"));
    QCOMPARE(offered, QStringList({"", folder + "/tables", ""}));
    QVERIFY(Boxes().empty());
}

// A save that cannot write shows the error box; nothing is left under the name.
void TestDialog::imageMenuErrorsAreReported() {
    WriteFile(root_->path() + "/one", "some bytes");
    auto mainWindow = DrawAll(root_->path());
    mainWindow->askPngPath = [](QWidget*, const QString&) {
        return QStringLiteral("/nonexistent-folder/x");
    };
    mainWindow->askTablesPath = mainWindow->askPngPath;
    mainWindow->savePngAction->trigger();
    mainWindow->saveTablesAction->trigger();
    QCOMPARE(Boxes(), (std::vector<std::string>{"Cannot create file /nonexistent-folder/x.png.",
                                                "Cannot create file /nonexistent-folder/x.csv."}));
}

// "Точные доли" is off at first; each toggle makes one run, drawn from exact shares while on.
void TestDialog::exactSharesRedrawAsAScaleChangeDoes() {
    // A long run of one byte: its accumulated share has drifted visibly from the exact 100.
    WriteFile(root_->path() + "/zeros", QByteArray(17 << 20, '\0'));
    auto mainWindow = DrawAll(root_->path());
    QVERIFY(!mainWindow->exactSharesAction->isChecked());
    QVERIFY(mainWindow->exactSharesAction->isCheckable());
    int runs = 0;
    mainWindow->runStarting = [&](QSize) { ++runs; };

    const auto expected = [&](bytedist::SharesDrawn shares) {
        bytedist::PercentTables tables;
        bytedist::TBitmap picture;
        const std::vector<std::string> paths = {bytedist::FileNameBytes(root_->path() + "/zeros")};
        bytedist::RunRequest request{mainWindow->image->width(), mainWindow->image->height(), 100,
                                     paths};
        request.shares = shares;
        bytedist::RunAnalysis(tables, picture, request);
        return std::vector<std::uint32_t>(picture.Data().begin(), picture.Data().end());
    };
    const auto shown = [&] {
        const bytedist::TBitmap& picture = mainWindow->image->Picture();
        return std::vector<std::uint32_t>(picture.Data().begin(), picture.Data().end());
    };
    const auto accumulated = expected(bytedist::SharesDrawn::kAccumulated);
    const auto exact = expected(bytedist::SharesDrawn::kExact);
    QVERIFY(accumulated != exact);
    QVERIFY(shown() == accumulated);
    mainWindow->exactSharesAction->trigger();
    WaitForRuns(mainWindow.get());
    QCOMPARE(runs, 1);
    QVERIFY(shown() == exact);
    mainWindow->exactSharesAction->trigger();
    WaitForRuns(mainWindow.get());
    QCOMPARE(runs, 2);
    QVERIFY(shown() == accumulated);
}

// Over a column of the plot the readout names the column's entries and, per drawn file, the
// entry behind each bar with the summary's figures; a name is never read as markup. Outside the
// plot there is none. A mouse move shows it as the tooltip.
void TestDialog::readoutShowsWhatTheColumnShows() {
    WriteFile(root_->path() + "/<i>aaaab&amp;", "AAAAB");
    auto mainWindow = DrawAll(root_->path());
    // plotW = 929 for the designed image: pair 0x4141 lies at x = 30 + 0x4141 * 929 / 65536 = 266,
    // in the band of byte 0x41 (x = 265 to 268).
    const int x = 30 + 0x4141 * 929 / 65536;
    QCOMPARE(mainWindow->image->width(), 969);
    const QString text = mainWindow->readoutText(QPoint(x, 300));
    const QString expectedLines =
        QStringList{
            // Pairs from ceil(236 * 65536 / 929) to ceil(237 * 65536 / 929) - 1, triples alike.
            QStringLiteral("Столбец: байты 41 «A»; пары 41 09 «A.» – 41 4f «AO»; тройки 41 08 8b "
                           "«A..» – 41 4f 16 «AO.»"),
            QStringLiteral("Высота курсора: 30.788 %"),
            QStringLiteral("[1] <i>aaaab&amp;"),
            QStringLiteral("байт 41 «A»: 80.000000 % (количество 4, накоплено 80.000000 %)"),
            QStringLiteral("пара 41 41 «AA»: 75.000000 % (количество 3, накоплено 75.000000 %)"),
            QStringLiteral(
                "тройка 41 41 41 «AAA»: 66.666667 % (количество 2, накоплено 66.666664 %)")}
            .join(u'\n')
            .toHtmlEscaped()
            .replace(u'\n', QStringLiteral("<br>"));
    QCOMPARE(text, QStringLiteral("<p style=\"white-space:pre\">") + expectedLines +
                       QStringLiteral("</p>"));
    QVERIFY(mainWindow->readoutText(QPoint(29, 300)).isEmpty());
    QVERIFY(mainWindow->readoutText(QPoint(x, 430)).isEmpty());

    mainWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainWindow.get()));
    QTest::mouseMove(mainWindow->image, QPoint(x, 300));
    QTRY_COMPARE(QToolTip::text(), text);
    QTest::mouseMove(mainWindow->image, QPoint(5, 300));
    QTRY_VERIFY(!QToolTip::isVisible());
}

// "Готово" draws through the main window it was given: before that, and after that window has
// gone, it draws nothing, closes nothing and reaches no freed window.
void TestDialog::doneNeedsALiveMainWindow() {
    WriteFile(root_->path() + "/a", "some bytes");
    Open(root_->path());
    QTest::mouseClick(dialog_->selectAllBox, Qt::LeftButton);
    QTest::mouseClick(dialog_->doneButton, Qt::LeftButton);
    QVERIFY(dialog_->isVisible());

    auto mainWindow = std::make_unique<MainWindow>();
    mainWindow->setFileDialog(dialog_.get());
    int runs = 0;
    mainWindow->runStarting = [&](QSize) { ++runs; };
    QTest::mouseClick(dialog_->doneButton, Qt::LeftButton);
    QCOMPARE(runs, 1);
    WaitForRuns(mainWindow.get());
    QVERIFY(!dialog_->isVisible());

    mainWindow.reset();
    dialog_->show();
    QTest::mouseClick(dialog_->doneButton, Qt::LeftButton);
    QVERIFY(dialog_->isVisible());
    QVERIFY(Boxes().empty());
}

// While a run works the busy cursor shows over the plot alone; afterwards, and when the run
// fails, it is gone.
void TestDialog::busyCursorWhileARunWorks() {
    WriteFile(root_->path() + "/a", "first file");
    WriteFile(root_->path() + "/b", "ab");
    auto mainWindow = std::make_unique<MainWindow>();
    std::vector<int> shapes;
    std::vector<bool> overridden;
    mainWindow->fileDrawn = [&] {
        shapes.push_back(mainWindow->image->cursor().shape());
        overridden.push_back(QGuiApplication::overrideCursor() != nullptr);
    };
    Open(root_->path());
    mainWindow->setFileDialog(dialog_.get());
    QTest::mouseClick(dialog_->selectAllBox, Qt::LeftButton);
    QTest::mouseClick(dialog_->doneButton, Qt::LeftButton);
    WaitForRuns(mainWindow.get());
    QCOMPARE(shapes, std::vector<int>{Qt::WaitCursor});
    QCOMPARE(overridden, std::vector<bool>{false});
    QCOMPARE(mainWindow->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(Boxes().size(), 1u);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QCOMPARE(mainWindow->image->cursor().shape(), Qt::ArrowCursor);
}

// After the first run, a change of scale and the two runs of a resize read no file that has not
// changed; a file changed since is read again, and the picture is the one a reading run draws.
void TestDialog::laterRunsFindUnchangedFilesInTheCache() {
    WriteFile(root_->path() + "/a", QByteArray(3000, 'a') + "tail");
    WriteFile(root_->path() + "/b", "another file");
    // Only a file whose last change lies clearly before its read is kept; let these settle.
    QTest::qWait(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(bytedist::ResultCache::kDefaultMargin)
            .count() +
        200));
    auto mainWindow = DrawAll(root_->path());
    QCOMPARE(mainWindow->session().Cache().Entries(), std::size_t{2});
    mainWindow->show();
    WaitForRuns(mainWindow.get());
    const std::uint64_t hits = mainWindow->session().Cache().Hits();
    mainWindow->scaleBox->setCurrentText(QStringLiteral("50"));
    WaitForRuns(mainWindow.get());
    mainWindow->resize(900, 500);
    WaitForRuns(mainWindow.get());
    QCOMPARE(mainWindow->session().Cache().Hits() - hits, std::uint64_t{6});

    WriteFile(root_->path() + "/b", "changed, and longer than before");
    mainWindow->scaleBox->setCurrentText(QStringLiteral("40"));
    WaitForRuns(mainWindow.get());
    QCOMPARE(mainWindow->session().Cache().Hits() - hits, std::uint64_t{7});
    bytedist::PercentTables tables;
    bytedist::TBitmap expected;
    const std::vector<std::string> paths = {bytedist::FileNameBytes(root_->path() + "/a"),
                                            bytedist::FileNameBytes(root_->path() + "/b")};
    bytedist::RunAnalysis(
        tables, expected,
        bytedist::RunRequest{mainWindow->image->width(), mainWindow->image->height(), 40, paths});
    const bytedist::TBitmap& picture = mainWindow->image->Picture();
    QVERIFY(std::equal(picture.Data().begin(), picture.Data().end(), expected.Data().begin(),
                       expected.Data().end()));
}

namespace {

// Holds a run's thread at a chosen progress report of a file until the run is asked to stop; the
// test's event loop hears of it. Only the first report is sure to come before the file's counting
// ends: two threads share its blocks and one of them reports.
class BlockHold {
public:
    BlockHold(MainWindow* window, std::size_t file, std::uint64_t block) {
        window->setBlockCounted(
            [this, window, file, block, blocks = std::uint64_t{0}](
                std::size_t index, std::uint64_t, const std::stop_token& stop) mutable {
                if (index != file || ++blocks != block) return;
                QMetaObject::invokeMethod(
                    window, [this] { held_.quit(); }, Qt::QueuedConnection);
                std::unique_lock lock(mutex_);
                std::condition_variable_any never;
                never.wait(lock, stop, [] { return false; });
            });
    }
    // Runs the event loop until the run's thread is held.
    void Wait() { held_.exec(); }

private:
    QEventLoop held_;
    std::mutex mutex_;
};

}  // namespace

// Esc during a run, pressed in the main window or in the dialog whose "Готово" started it, stops
// the run within its file: the picture and the cache stay as the run before left them, the gauge
// shows the files drawn, no box comes, and the dialog stays open. While that run works the dialog
// takes no other input.
void TestDialog::escStopsARunAndKeepsThePicture_data() {
    QTest::addColumn<bool>("fromDialog");
    QTest::newRow("run of a new scale, Esc in the main window") << false;
    QTest::newRow("run of \"Готово\", Esc in the dialog") << true;
}

void TestDialog::escStopsARunAndKeepsThePicture() {
    QFETCH(bool, fromDialog);
    WriteFile(root_->path() + "/a", "a small file");
    auto mainWindow = DrawAll(root_->path());
    QVERIFY(Boxes().empty());
    const bytedist::TBitmap& before = mainWindow->image->Picture();
    const std::vector<std::uint32_t> shown(before.Data().begin(), before.Data().end());
    const std::size_t entries = mainWindow->session().Cache().Entries();
    const std::string big = bytedist::FileNameBytes(root_->path() + "/big");
    WriteFile(root_->path() + "/big", QByteArray(5 << 20, 'z') + "end");
    // Read again, with "Выделение" still ticked.
    dialog_->folderList->SetDirectory(QFileInfo(root_->path()).path());
    dialog_->folderList->SetDirectory(root_->path());
    QCOMPARE(Ticks(dialog_->checkList), QStringLiteral("a:1 big:1"));

    BlockHold hold(mainWindow.get(), 1, 1);
    if (fromDialog) {
        dialog_->show();
        QTest::mouseClick(dialog_->doneButton, Qt::LeftButton);
    } else {
        mainWindow->scaleBox->setCurrentText(QStringLiteral("30"));
    }
    hold.Wait();
    QVERIFY(mainWindow->runBusy());
    QVERIFY(mainWindow->progressLabel->isVisibleTo(mainWindow.get()));
    QVERIFY(mainWindow->progressLabel->toolTip().contains(QStringLiteral("big")));
    if (fromDialog) {
        // No input but Esc: "Отмена", the close button and the ticks do nothing.
        QTest::mouseClick(dialog_->cancelButton, Qt::LeftButton);
        QVERIFY(!dialog_->close());
        dialog_->checkList->setCurrentRow(0);
        QTest::keyClick(dialog_->checkList, Qt::Key_Space);
        QVERIFY(dialog_->isVisible());
        QCOMPARE(Ticks(dialog_->checkList), QStringLiteral("a:1 big:1"));
        QTest::keyClick(dialog_->checkList, Qt::Key_Escape);
    } else {
        QTest::keyClick(mainWindow->scaleBox, Qt::Key_Escape);
    }
    WaitForRuns(mainWindow.get());

    const bytedist::TBitmap& after = mainWindow->image->Picture();
    QVERIFY(std::equal(after.Data().begin(), after.Data().end(), shown.begin(), shown.end()));
    QCOMPARE(mainWindow->session().Cache().Entries(), entries);
    QVERIFY(!mainWindow->session().Cache().Holds(big));
    QCOMPARE(mainWindow->gauge->Progress(), 1);
    QCOMPARE(mainWindow->gauge->MaxValue(), 2);
    QVERIFY(Boxes().empty());
    QVERIFY(!mainWindow->progressLabel->isVisibleTo(mainWindow.get()));
    QCOMPARE(dialog_->isVisible(), fromDialog);

    // Once no run works, the dialog takes input again and Esc presses nothing.
    if (fromDialog) {
        QTest::keyClick(dialog_->checkList, Qt::Key_Escape);
        QVERIFY(dialog_->isVisible());
        QTest::mouseClick(dialog_->cancelButton, Qt::LeftButton);
        QVERIFY(!dialog_->isVisible());
    }
}

QTEST_MAIN(TestDialog)
#include "test_file_dialog.moc"
