#pragma once
// The linked file-system controls of the file selection dialog: a drive box offering the mounted
// file systems, a folder list, a hidden file list and a filter box, plus a checkable list.
// The links run one way: drive box -> folder list -> file list and label; filter box -> file list;
// file list -> its Change signal.

#include <QByteArray>
#include <QComboBox>
#include <QHash>
#include <QListWidget>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <utility>
#include <vector>

class QFontMetrics;
class QLabel;

namespace bytedist {

// True when a file name matches one pattern: "*" any run of characters, "?" any one character,
// letters compared ignoring case. A pattern ending in ".*" also matches a name that has no dot
// there at all, so "*.*" matches every name and "notes.*" matches "notes".
bool MaskMatches(QStringView pattern, QStringView name);

// The entries of a filter string "text|mask|text|mask...": text/mask pairs; a last text without
// a mask is dropped.
std::vector<std::pair<QString, QString>> ParseFilter(const QString& filter);

// The mount points a user would pick as drives, from the text of /proc/self/mounts: "/" and
// the file systems that hold user data; kernel, device, runtime and container plumbing left out.
// "/" first, then the rest in ascending order, each listed once.
QStringList UserMountPoints(const QByteArray& mountTable);

// The mount point among `drives` that holds `folder`: the longest one that is `folder` itself or
// one of its ancestors. Empty when none does.
QString DriveOfFolder(const QStringList& drives, const QString& folder);

// `path` as it fits into `maxWidth` pixels of `metrics`: whole when it fits, else with leading
// folders giving way to "..." ("/.../data/logs"), and at last the last folder's name alone.
QString MinimizePath(const QString& path, const QFontMetrics& metrics, int maxWidth);

// The names of one folder's files that match a mask: ordinary files (symlinks to them count),
// no hidden files, the mask split at ";" into patterns, sorted ascending ignoring case.
// A folder that cannot be listed gives an empty list.
QStringList ListMatchingFiles(const QString& folder, const QString& mask);

// Sorts names ascending by the locale's collation, ignoring letter case.
void SortNames(QStringList& names);

// The process's current folder, read as bytes; empty when it cannot be read.
QString CurrentFolder();

class FolderList;

// The file list: holds the names of its folder's files matching its mask. Not displayed. It reads
// the folder when asked to (Update), when its folder is set to a different one and when its mask is
// set to a different one; never otherwise. Every reading ends with Change().
class FileList : public QObject {
    Q_OBJECT
public:
    explicit FileList(QObject* parent = nullptr);

    const QString& Directory() const { return directory_; }
    void SetDirectory(const QString& folder);
    const QString& Mask() const { return mask_; }
    void SetMask(const QString& mask);
    const QStringList& Items() const { return items_; }
    // Reads the folder now.
    void Update();

signals:
    void Change();

private:
    QString directory_;
    QString mask_ = QStringLiteral("*.*");
    QStringList items_;
};

// The folder list: the path from "/" down to the current folder, one line per level, then the
// current folder's subfolders (no hidden ones) sorted ignoring case. Opening a line (double-click,
// or Enter on the selected line) makes its folder current; a single click only selects.
class FolderList : public QListWidget {
    Q_OBJECT
public:
    // Each line carries its folder's full path under this role.
    static constexpr int PathRole = Qt::UserRole;
    // And its indentation level under this one.
    static constexpr int LevelRole = Qt::UserRole + 1;

    explicit FolderList(QWidget* parent = nullptr);

    // The current folder (an absolute path), empty until the first SetDirectory.
    const QString& Directory() const { return directory_; }
    // Makes `folder` current: the process's current folder, the lines, then the linked file list's
    // folder, then the label. Nothing happens when it is current already. A folder that cannot
    // be entered throws Exception naming the folder and the system's reason; then nothing changes.
    void SetDirectory(const QString& folder);
    // Opens a line: makes its folder current.
    void OpenLine(int row);

    void SetFileList(FileList* fileList) { fileList_ = fileList; }
    void SetFolderLabel(QLabel* label) { folderLabel_ = label; }
    // Sets a label to show `folder` shortened to this list's width.
    void ShowFolderIn(QLabel* label, const QString& folder) const;

signals:
    void DirectoryChanged(const QString& folder);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FillLines();

    QString directory_;
    FileList* fileList_ = nullptr;
    QLabel* folderLabel_ = nullptr;
};

// The drive box: the mounted file systems a user would pick, shown by their mount points.
// Choosing one (mouse or arrow keys) moves the linked folder list to the folder last used on that
// file system, else to its root; the entry holding the folder list's current folder is selected.
class DriveBox : public QComboBox {
    Q_OBJECT
public:
    explicit DriveBox(QWidget* parent = nullptr);

    // Fills the box from the system's mount table.
    void Fill();
    // Fills the box with the given mount points.
    void SetDrives(const QStringList& mountPoints);
    QStringList Drives() const;
    // The mount point of the selected entry.
    QString Drive() const { return currentText(); }
    // Chooses an entry as the user does.
    void ChooseDrive(int index);

    void SetFolderList(FolderList* folderList);

private:
    void FollowFolder(const QString& folder);

    FolderList* folderList_ = nullptr;
    QHash<QString, QString> lastFolder_;  // mount point -> folder last current on it
};

// The filter box: entries parsed from a filter string, each with its mask. Choosing an entry sets
// the linked file list's mask.
class FilterBox : public QComboBox {
    Q_OBJECT
public:
    explicit FilterBox(QWidget* parent = nullptr);

    void SetFilter(const QString& filter);
    QString Mask() const;
    // Chooses an entry as the user does.
    void ChooseEntry(int index);
    void SetFileList(FileList* fileList) { fileList_ = fileList; }

private:
    std::vector<QString> masks_;
    FileList* fileList_ = nullptr;
};

// A list of items with a tick each. The tick changes by the item's check square or the space bar;
// a click on the text only selects the line.
class CheckList : public QListWidget {
    Q_OBJECT
public:
    explicit CheckList(QWidget* parent = nullptr);

    // Replaces the items by `names`, every one unticked.
    void SetItems(const QStringList& names);
    int Count() const { return count(); }
    QString Text(int row) const;
    bool Checked(int row) const;
    void SetChecked(int row, bool checked);
    void SetAllChecked(bool checked);
};

}  // namespace bytedist
