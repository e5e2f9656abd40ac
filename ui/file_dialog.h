#pragma once
// The file selection dialog: drive, folder, filter and the ticked files of that folder. It lives
// as long as the application and closing it only hides it, so every choice and tick persists for
// the runs the main window starts while it is hidden. It draws nothing itself: "Готово" hands
// the ticked files to whoever draws them (the main window), which closes the dialog once they
// are drawn.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "platform/filesys.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace bytedist {

class FileSelectionDialog : public QDialog {
    Q_OBJECT
public:
    explicit FileSelectionDialog(QWidget* parent = nullptr);

    // The filter box's entries: text|mask pairs, the first text translated.
    static QString filter();

    FileList* fileList;  // not displayed
    DriveBox* driveBox;
    FolderList* folderList;
    FilterBox* filterBox;
    CheckList* checkList;
    QCheckBox* selectAllBox;    // "Выделение"
    QPushButton* doneButton;    // "Готово"
    QPushButton* cancelButton;  // "Отмена"
    QLabel* folderLabel;        // the current folder

    // The ticked files in list order, each as the current folder's path joined with its name, in
    // the bytes the system names them by.
    std::vector<std::string> tickedPaths() const;

    // What "Готово" does with the ticked files. A plain call rather than a signal: an error it
    // raises must reach "Готово"'s handler, so that the dialog stays open after it. Until one is
    // set, "Готово" does nothing.
    using FilesChosen = std::function<void(const std::vector<std::string>& paths)>;
    void setFilesChosen(FilesChosen filesChosen);

    // The file list was read: the check list becomes its names, ticked as "Выделение" says.
    void onFileListRead();
    // Ticks every item when "Выделение" is ticked, else unticks every item.
    // Ticks or unticks every file of the list: const would only hide that behind its pointer.
    void onSelectAllToggled();  // NOLINT(readability-make-member-function-const)
    // "Готово": hands the ticked files over; an error there propagates.
    void onDone();
    // "Отмена": closes (hides) the dialog.
    void onCancel();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    FilesChosen filesChosen_;
    QString initialFolder_;  // the process's current folder when the dialog was made
    bool filled_ = false;    // the controls are filled at the first display only
    QPointer<QWidget> lastFocus_;
};

}  // namespace bytedist
