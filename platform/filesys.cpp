/*
 * Reads folders and the mount table, and links the file dialog's controls to what they hold.
 * Choosing a drive or opening a folder line leads to FolderList::SetDirectory, which changes the
 * process's current folder, refills the lines, updates the file list and label, and then emits
 * DirectoryChanged; the drive box answers by selecting and remembering the right entry. The filter
 * box acts on the file list through its mask. Names are decoded from bytes without loss and turned
 * back into bytes for opendir and chdir, so a name that is not UTF-8 still works. Linked controls
 * are held by plain pointers and are not owned through them.
 */
#include "platform/filesys.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArrayView>
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "base/errors.h"
#include "base/quote.h"
#include "platform/filename.h"
#include "platform/guard.h"

namespace bytedist {

namespace {

// Matches a whole name against a pattern. Iterative, with one backtrack point at the last "*"
// seen: at worst pattern length x name length steps, never exponential.
bool WildcardMatch(QStringView pattern, QStringView name) {
    // With "*ab" against "aab", the star first stands for nothing; "b" then fails against the
    // second "a", so the star takes in one character and matching resumes at name position 1,
    // where "ab" fits.
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype starP = -1;
    qsizetype starN = 0;
    while (n < name.size()) {
        // The star is tested first because a file name may itself contain "*"; compared as a plain
        // character, it would use up the wildcard.
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            // Only the latest star needs retrying: whatever an earlier one could take in, this one
            // can take in too.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // The name is used up, so the rest of the pattern may hold nothing but stars: "a*" matches
    // "a", "a?" does not.
    return p == pattern.size();
}

// Lines of a fixed height, indented by their level (folder list) or not at all.
class LineDelegate : public QStyledItemDelegate {
public:
    LineDelegate(int height, int indent, QObject* parent)
        : QStyledItemDelegate(parent), height_(height), indent_(indent) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The fixed height is set before the guarded call, so it stands whatever becomes of the
        // width.
        QSize size(0, height_);
        Guarded([&] { size.setWidth(QStyledItemDelegate::sizeHint(option, index).width()); });
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        Guarded([&] {
            // The option is const, so a copy is changed. Moving just the left edge keeps the right
            // one in place: at level 2 with an indent of 10, the line starts 20 pixels further in
            // and is 20 pixels narrower.
            QStyleOptionViewItem shifted(option);
            shifted.rect.setLeft(option.rect.left() +
                                 indent_ * index.data(FolderList::LevelRole).toInt());
            QStyledItemDelegate::paint(painter, shifted, index);
        });
    }

private:
    int height_;
    int indent_;
};

// File system types that never hold user files.
bool IsPseudoFileSystem(QStringView type) {
    // Types are compared exactly. "tmpfs" is not among them, so such a mount is judged by its
    // location alone.
    static const QStringList kTypes = {
        QStringLiteral("proc"),       QStringLiteral("sysfs"),       QStringLiteral("cgroup"),
        QStringLiteral("cgroup2"),    QStringLiteral("devpts"),      QStringLiteral("devtmpfs"),
        QStringLiteral("mqueue"),     QStringLiteral("debugfs"),     QStringLiteral("tracefs"),
        QStringLiteral("securityfs"), QStringLiteral("pstore"),      QStringLiteral("bpf"),
        QStringLiteral("configfs"),   QStringLiteral("fusectl"),     QStringLiteral("hugetlbfs"),
        QStringLiteral("autofs"),     QStringLiteral("binfmt_misc"), QStringLiteral("rpc_pipefs"),
        QStringLiteral("nsfs"),       QStringLiteral("efivarfs"),    QStringLiteral("selinuxfs"),
    };
    return kTypes.contains(type);
}

// A folder as a message names it: in double quotes as it stands where its name is UTF-8, else
// quoted as the command quotes names ($'...' with escapes), so that the message stays UTF-8 and
// still tells every byte of the name.
std::string FolderInMessage(const QString& folder) {
    const std::string bytes = FileNameBytes(folder);
    return QByteArrayView(bytes).isValidUtf8() ? '"' + bytes + '"' : QuoteName(bytes);
}

// The added slash keeps siblings apart: "/database" is not under "/data". With "/" as the ancestor
// the prefix would be "//", so DriveOfFolder handles the root separately.
bool IsUnder(const QString& path, const QString& ancestor) {
    return path == ancestor || path.startsWith(ancestor + u'/');
}

// Trees of the system itself: the kernel's views, devices, runtime state, configuration (where
// containers bind single files), boot, snap images and services' own storage.
bool IsSystemLocation(const QString& mountPoint) {
    // Removable media are mounted here, so this test must come before the list, whose "/run" would
    // exclude them.
    if (IsUnder(mountPoint, QStringLiteral("/run/media"))) return false;
    static const QStringList kTrees = {
        QStringLiteral("/proc"), QStringLiteral("/sys"),     QStringLiteral("/dev"),
        QStringLiteral("/run"),  QStringLiteral("/etc"),     QStringLiteral("/boot"),
        QStringLiteral("/snap"), QStringLiteral("/var/lib"), QStringLiteral("/var/snap"),
    };
    return std::any_of(kTrees.begin(), kTrees.end(),
                       [&](const QString& tree) { return IsUnder(mountPoint, tree); });
}

// Mount points in the mount table escape space, tab, newline and backslash as \ooo.
QString UnescapeMountField(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash, and the first digit stops at 3 because \377
        // is 255, the largest byte. "My\040Disk" becomes "My Disk".
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3') {
            // Where the three characters are not all octal digits, the conversion fails and the
            // backslash is copied as it stands.
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return FileNameQString(std::string_view(out.constData(), static_cast<std::size_t>(out.size())));
}

}  // namespace

// The whole pattern is tried first. For a name without a dot the final ".*" is then cut off and
// the rest tried: "*.*" becomes "*" and so matches "Makefile".
bool MaskMatches(QStringView pattern, QStringView name) {
    if (WildcardMatch(pattern, name)) return true;
    // "name.*" also stands for "name" without any extension.
    if (pattern.endsWith(u".*") && !name.contains(u'.'))
        return WildcardMatch(pattern.first(pattern.size() - 2), name);
    return false;
}

std::vector<std::pair<QString, QString>> ParseFilter(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    std::vector<std::pair<QString, QString>> entries;
    // An empty filter splits into one empty part, which has no partner, so it gives no entries.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        entries.emplace_back(parts[i], parts[i + 1]);
    return entries;
}

QStringList UserMountPoints(const QByteArray& mountTable) {
    QStringList points;
    for (const QByteArray& line : mountTable.split('\n')) {
        // The fields used are the second, the mount point, and the third, the type. Splitting at
        // spaces works because those inside a mount point are still escaped here; unescaping has
        // to come afterwards.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3) continue;
        const QString point = UnescapeMountField(fields[1]);
        const QString type = QString::fromLatin1(fields[2]);
        if (!point.startsWith(u'/')) continue;
        // The root is exempt from both tests, since it stays a way in whatever its type.
        if (point != QStringLiteral("/") && (IsPseudoFileSystem(type) || IsSystemLocation(point)))
            continue;
        // One point can occur in several lines when file systems are mounted over each other.
        if (!points.contains(point)) points.append(point);
    }
    // An empty or unreadable table still yields one drive.
    if (!points.contains(QStringLiteral("/"))) points.append(QStringLiteral("/"));
    std::sort(points.begin(), points.end(), [](const QString& a, const QString& b) {
        // The root goes before everything but itself; without the second condition "/" would count
        // as less than "/", which std::sort does not allow.
        if (a == QStringLiteral("/") || b == QStringLiteral("/"))
            return a == QStringLiteral("/") && b != a;
        return a < b;
    });
    return points;
}

QString DriveOfFolder(const QStringList& drives, const QString& folder) {
    QString best;
    for (const QString& drive : drives) {
        // The root needs its own test, as IsUnder would look for "//". Having length 1, it loses
        // to every other drive that holds the folder: for "/data/logs", "/data" wins over "/".
        const bool holds =
            drive == QStringLiteral("/") ? folder.startsWith(u'/') : IsUnder(folder, drive);
        if (holds && drive.size() > best.size()) best = drive;
    }
    return best;
}

QString MinimizePath(const QString& path, const QFontMetrics& metrics, int maxWidth) {
    if (metrics.horizontalAdvance(path) <= maxWidth) return path;
    const QStringList folders = path.split(u'/', Qt::SkipEmptyParts);
    // Each round drops one more leading folder: "/srv/data/logs" is tried as "/.../data/logs",
    // then as "/.../logs".
    for (qsizetype first = 1; first < folders.size(); ++first) {
        QString shortened = QStringLiteral("/.../") + folders.mid(first).join(u'/');
        if (metrics.horizontalAdvance(shortened) <= maxWidth) return shortened;
    }
    // The last name is returned even if it is wider than maxWidth. A path without folders, such as
    // "/", comes back unchanged.
    return folders.isEmpty() ? path : folders.last();
}

void SortNames(QStringList& names) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sort keys make each comparison a byte compare: 10,000 names sort at once. The keys are made
    // of case-folded names, since the collator of the "C" locale compares keys by code point;
    // names equal but for case follow in code point order, so the order never depends on the
    // folder's enumeration order.
    std::vector<std::pair<QCollatorSortKey, QString>> keyed;
    keyed.reserve(static_cast<std::size_t>(names.size()));
    // Both arguments are evaluated before emplace_back moves the string, so the key is made from
    // the intact name. The moved-from list is then cleared and refilled in sorted order.
    for (QString& name : names)
        keyed.emplace_back(collator.sortKey(name.toCaseFolded()), std::move(name));
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const int order = a.first.compare(b.first);
        return order != 0 ? order < 0 : a.second < b.second;
    });
    names.clear();
    for (auto& entry : keyed) names.append(std::move(entry.second));
}

QString CurrentFolder() {
    std::vector<char> buffer(4096);
    // The buffer doubles from 4096 bytes until the path fits. Other errors, such as the current
    // folder having been deleted, give an empty string.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
    return FileNameQString(buffer.data());
}

namespace {

enum class EntryKind { Files, Folders };

// The names in a folder, read as bytes so that no name is lost in decoding: ordinary files or
// folders (symbolic links count as what they lead to), never names that start with a dot, never
// FIFOs, devices, sockets or dangling links. A folder that cannot be listed gives no names.
QStringList ListFolder(const QString& folder, EntryKind kind) {
    QStringList names;
    DIR* dir = ::opendir(FileNameBytes(folder).c_str());
    if (dir == nullptr) return names;
    // Closes the folder on every way out, including an exception while names are added.
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    const unsigned char wanted = kind == EntryKind::Files ? DT_REG : DT_DIR;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        bool match = entry->d_type == wanted;
        // The entry type saves a stat call for ordinary entries. Links need one to learn what they
        // lead to, as do file systems that report no type. Flag 0 follows links, so a dangling one
        // fails here and is left out.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat info {};
            match = ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 &&
                    (kind == EntryKind::Files ? S_ISREG(info.st_mode) : S_ISDIR(info.st_mode));
        }
        if (match) names.append(FileNameQString(entry->d_name));
    }
    return names;
}

}  // namespace

QStringList ListMatchingFiles(const QString& folder, const QString& mask) {
    if (folder.isEmpty()) return {};
    const QStringList patterns = mask.split(u';', Qt::SkipEmptyParts);
    QStringList names = ListFolder(folder, EntryKind::Files);
    // A name stays when at least one pattern matches it. An empty mask has no patterns, so it
    // removes every name. Spaces next to ";" are part of the pattern.
    names.removeIf([&](const QString& name) {
        return std::none_of(patterns.begin(), patterns.end(),
                            [&](const QString& pattern) { return MaskMatches(pattern, name); });
    });
    SortNames(names);
    return names;
}

// --- FileList -------------------------------------------------------------------------------

FileList::FileList(QObject* parent) : QObject(parent) {}

// Setting the same folder again does not read it again; Update() does that.
void FileList::SetDirectory(const QString& folder) {
    if (folder == directory_) return;
    directory_ = folder;
    Update();
}

void FileList::SetMask(const QString& mask) {
    if (mask == mask_) return;
    mask_ = mask;
    Update();
}

// The names are replaced before the signal, so receivers see the new list. Change() is emitted
// even if the names are the same as before.
void FileList::Update() {
    items_ = ListMatchingFiles(directory_, mask_);
    emit Change();
}

// --- FolderList --------------------------------------------------------------------------

FolderList::FolderList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    // Lines are 16 pixels high and indented 10 pixels a level. The view does not own its delegate;
    // the parent passed here deletes it.
    setItemDelegate(new LineDelegate(16, 10, this));
}

void FolderList::SetDirectory(const QString& folder) {
    // A relative folder is resolved against this list's own folder, or the process's before the
    // first call. Cleaning removes ".." and trailing slashes, so that one folder has one spelling
    // in the comparison below: "../tmp" from "/data/logs" becomes "/data/tmp".
    const QString base = directory_.isEmpty() ? CurrentFolder() : directory_;
    const QString target = QDir::cleanPath(QDir(base).absoluteFilePath(folder));
    if (target == directory_) return;
    // Entering the folder comes before any change to the list, so a failure leaves the lines, file
    // list and label as they were.
    if (::chdir(FileNameBytes(target).c_str()) != 0) {
        // Saved at once, because building the message could overwrite errno.
        const int error = errno;
        throw Exception("Cannot open folder " + FolderInMessage(target) + ": " +
                        std::generic_category().message(error));
    }
    // FillLines reads directory_, so this is set first. The signal goes out last, when the lines,
    // file list and label already agree.
    directory_ = target;
    FillLines();
    if (fileList_ != nullptr) fileList_->SetDirectory(directory_);
    if (folderLabel_ != nullptr) ShowFolderIn(folderLabel_, directory_);
    emit DirectoryChanged(directory_);
}

void FolderList::OpenLine(int row) {
    const QListWidgetItem* line = item(row);
    // A row outside the list has no item and is ignored. toString() yields a separate string,
    // which matters because SetDirectory clears the lines and deletes this item.
    if (line != nullptr) SetDirectory(line->data(PathRole).toString());
}

void FolderList::ShowFolderIn(QLabel* label, const QString& folder) const {
    // The text is measured in the label's font but limited by the list's width, since the label
    // itself is resized to its text next.
    label->setText(MinimizePath(folder, QFontMetrics(label->font()), width()));
    label->resize(label->sizeHint().width(), label->height());
}

// For "/data/logs" the lines are "/" at level 0, "data" at 1 and "logs" at 2, followed by the
// subfolders at level 3. Each line stores its full path, so opening it does not depend on the
// lines around it.
void FolderList::FillLines() {
    clear();
    int level = 0;
    QString path = QStringLiteral("/");
    auto addLine = [this](const QString& text, const QString& folder, int depth) {
        auto* line = new QListWidgetItem(text);
        line->setData(PathRole, folder);
        line->setData(LevelRole, depth);
        addItem(line);  // the list takes ownership
    };
    addLine(path, path, level);
    for (const QString& name : directory_.split(u'/', Qt::SkipEmptyParts)) {
        // The root already ends in a slash; adding another would give "//data".
        path = path.endsWith(u'/') ? path + name : path + u'/' + name;
        addLine(name, path, ++level);
    }
    // Taken before the subfolders are added, while the current folder's line is still the last
    // one.
    const int currentRow = count() - 1;
    QStringList subfolders = ListFolder(directory_, EntryKind::Folders);
    SortNames(subfolders);
    const QString prefix = directory_.endsWith(u'/') ? directory_ : directory_ + u'/';
    for (const QString& name : subfolders) addLine(name, prefix + name, level + 1);
    setCurrentRow(currentRow);
}

// The base handler is not called, so the list's own double-click signals are not emitted. A
// double-click below the last line finds no item and does nothing.
void FolderList::mouseDoubleClickEvent(QMouseEvent* event) {
    Guarded([&] {
        event->accept();
        if (const QListWidgetItem* line = itemAt(event->position().toPoint())) OpenLine(row(line));
    });
}

void FolderList::keyPressEvent(QKeyEvent* event) {
    Guarded([&] {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // Accepting the key keeps it from passing on to the dialog, where Enter could press
            // the default button. It comes before OpenLine, which can throw.
            event->accept();
            if (currentRow() >= 0) OpenLine(currentRow());
            return;
        }
        QListWidget::keyPressEvent(event);
    });
}

// --- DriveBox -----------------------------------------------------------------------------

DriveBox::DriveBox(QWidget* parent) : QComboBox(parent) {
    // activated comes from the user's choice and not from setCurrentIndex, so FollowFolder can
    // select an entry without starting another change of folder.
    connect(this, &QComboBox::activated, this,
            [this](int index) { Guarded([&] { ChooseDrive(index); }); });
}

void DriveBox::Fill() {
    QFile table(QStringLiteral("/proc/self/mounts"));
    QByteArray text;
    // If the table cannot be opened, the text stays empty and the box offers just "/".
    if (table.open(QIODevice::ReadOnly)) text = table.readAll();
    SetDrives(UserMountPoints(text));
}

void DriveBox::SetDrives(const QStringList& mountPoints) {
    clear();
    addItems(mountPoints);
    // Refilling loses the selection, so the entry holding the current folder is selected again.
    // The remembered folders are kept.
    if (folderList_ != nullptr && !folderList_->Directory().isEmpty())
        FollowFolder(folderList_->Directory());
}

QStringList DriveBox::Drives() const {
    QStringList drives;
    for (int i = 0; i < count(); ++i) drives.append(itemText(i));
    return drives;
}

void DriveBox::ChooseDrive(int index) {
    if (index < 0 || index >= count()) return;
    // Changes nothing after a user's choice, but a call from code needs it to move the selection.
    setCurrentIndex(index);
    if (folderList_ == nullptr) return;
    const QString drive = itemText(index);
    // A drive not visited yet falls back to its own root.
    const QString remembered = lastFolder_.value(drive, drive);
    if (remembered == drive) {
        folderList_->SetDirectory(drive);
        return;
    }
    // The stale folder is forgotten before the root is tried, so the next choice goes straight
    // there. If the root cannot be entered either, that exception reaches the caller.
    try {
        folderList_->SetDirectory(remembered);
    } catch (const Exception&) {
        // The folder last used there has gone: the file system's root is still a way in.
        lastFolder_.remove(drive);
        folderList_->SetDirectory(drive);
    }
}

// Linking selects nothing by itself; the entry follows from the next DirectoryChanged or
// SetDrives.
void DriveBox::SetFolderList(FolderList* folderList) {
    folderList_ = folderList;
    connect(folderList, &FolderList::DirectoryChanged, this,
            [this](const QString& folder) { Guarded([&] { FollowFolder(folder); }); });
}

// With drives "/" and "/data", the folder "/data/logs" is remembered for "/data" and that entry is
// selected. A folder that no drive holds leaves the box as it is.
void DriveBox::FollowFolder(const QString& folder) {
    const QString drive = DriveOfFolder(Drives(), folder);
    if (drive.isEmpty()) return;
    lastFolder_.insert(drive, folder);
    // Letter case counts, since "/Data" and "/data" can be different mount points.
    setCurrentIndex(findText(drive, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// --- FilterBox ----------------------------------------------------------------------------

FilterBox::FilterBox(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::activated, this,
            [this](int index) { Guarded([&] { ChooseEntry(index); }); });
}

// masks_[i] belongs to entry i, so both are cleared and filled together.
void FilterBox::SetFilter(const QString& filter) {
    clear();
    masks_.clear();
    for (const auto& [text, mask] : ParseFilter(filter)) {
        addItem(text);
        masks_.push_back(mask);
    }
    // Selecting by code does not emit activated, so the linked file list keeps its old mask until
    // ChooseEntry runs.
    setCurrentIndex(masks_.empty() ? -1 : 0);
}

// With no entry selected the index is -1 and the mask is empty, which matches no files.
QString FilterBox::Mask() const {
    const int index = currentIndex();
    return index >= 0 && static_cast<std::size_t>(index) < masks_.size()
               ? masks_[static_cast<std::size_t>(index)]
               : QString();
}

void FilterBox::ChooseEntry(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= masks_.size()) return;
    setCurrentIndex(index);
    if (fileList_ != nullptr) fileList_->SetMask(masks_[static_cast<std::size_t>(index)]);
}

// --- CheckList ------------------------------------------------------------------------------

CheckList::CheckList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    // Lines are 13 pixels high; with an indent of 0 the missing level data has no effect.
    setItemDelegate(new LineDelegate(13, 0, this));
}

void CheckList::SetItems(const QStringList& names) {
    clear();
    for (const QString& name : names) {
        auto* line = new QListWidgetItem(name);
        line->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // Without a check state the item would show no check square. Setting it before addItem
        // means that itemChanged is not emitted for it.
        line->setCheckState(Qt::Unchecked);
        addItem(line);  // the list takes ownership
    }
}

// Here, in Checked and in SetChecked the row must lie between 0 and count() - 1, because item()
// returns null for any other.
QString CheckList::Text(int row) const { return item(row)->text(); }

bool CheckList::Checked(int row) const { return item(row)->checkState() == Qt::Checked; }

void CheckList::SetChecked(int row, bool checked) {
    item(row)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// The list emits itemChanged separately for each row whose tick really changes.
void CheckList::SetAllChecked(bool checked) {
    for (int row = 0; row < count(); ++row) SetChecked(row, checked);
}

}  // namespace bytedist
