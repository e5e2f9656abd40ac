/*
 * Connects the dialog's controls into a chain: the drive box drives the folder list, which
 * together with the filter box drives an undisplayed file list, whose Change signal rebuilds the
 * visible check list. The constructor only wires this chain; the first showEvent fills it, and
 * later ones just restore the focus. The ticked rows become full paths when tickedPaths is called,
 * either by "Готово" or by the main window for a redraw. Handlers run inside Guarded, which
 * reports their exceptions instead of letting them escape into Qt's event loop.
 */
#include "ui/file_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <utility>

#include "platform/application.h"
#include "platform/filename.h"
#include "platform/guard.h"
#include "run/analysis_run.h"

namespace bytedist {

FileSelectionDialog::FileSelectionDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      initialFolder_(CurrentFolder()) {
    setWindowTitle(tr("Выбор файлов"));
    setFont(InterfaceFont());
    setFixedSize(802, 373);
    move(291, 189);

    fileList = new FileList(this);
    driveBox = new DriveBox(this);
    folderList = new FolderList(this);
    filterBox = new FilterBox(this);
    checkList = new CheckList(this);
    //: The check box that ticks or unticks every file of the list.
    selectAllBox = new QCheckBox(tr("Выделение"), this);
    doneButton = new QPushButton(tr("Готово"), this);
    cancelButton = new QPushButton(tr("Отмена"), this);
    folderLabel = new QLabel(this);

    driveBox->setGeometry(16, 8, 777, 19);
    folderList->setGeometry(16, 32, 777, 97);
    folderLabel->setGeometry(16, 136, 0, 13);
    checkList->setGeometry(16, 160, 777, 129);
    filterBox->setGeometry(16, 296, 113, 21);
    selectAllBox->setGeometry(696, 296, 97, 17);
    doneButton->setGeometry(640, 336, 75, 25);
    cancelButton->setGeometry(720, 336, 75, 25);

    // Neither button is a default button: Enter presses only the focused one (keyPressEvent).
    doneButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);

    setTabOrder(driveBox, folderList);
    setTabOrder(folderList, filterBox);
    setTabOrder(filterBox, checkList);
    setTabOrder(checkList, selectAllBox);
    setTabOrder(selectAllBox, doneButton);
    setTabOrder(doneButton, cancelButton);

    // These links must exist before the first showEvent fills the controls, since each control
    // passes its choice on to the one it is linked to.
    driveBox->SetFolderList(folderList);
    folderList->SetFileList(fileList);
    folderList->SetFolderLabel(folderLabel);
    filterBox->SetFileList(fileList);

    connect(fileList, &FileList::Change, this, [this] { Guarded([&] { onFileListRead(); }); });
    connect(selectAllBox, &QCheckBox::toggled, this,
            [this] { Guarded([&] { onSelectAllToggled(); }); });
    connect(doneButton, &QPushButton::clicked, this, [this] { Guarded([&] { onDone(); }); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { Guarded([&] { onCancel(); }); });

    // The lists stay unfilled until the first display, but the label already shows the starting
    // folder.
    folderList->ShowFolderIn(folderLabel, initialFolder_);
}

QString FileSelectionDialog::filter() {
    //: The name of the filter box's first entry, which lists every file.
    return tr("All files (*.*)") + QStringLiteral("|*.*|HTML|*.html|TXT|*.txt|EXE|*.exe");
}

// Every new reading of the list discards single ticks: with "Выделение" off, all rows end up
// unticked, even for files that were listed before.
void FileSelectionDialog::onFileListRead() {
    checkList->SetItems(fileList->Items());
    onSelectAllToggled();
}

// NOLINTNEXTLINE(readability-make-member-function-const): see the declaration
void FileSelectionDialog::onSelectAllToggled() {
    checkList->SetAllChecked(selectAllBox->isChecked());
}

// Reads the controls at the moment of the call, so a redraw asked for while the dialog is hidden
// uses its present folder and ticks.
std::vector<std::string> FileSelectionDialog::tickedPaths() const {
    // File names are bytes to the system: encode them as the listing decoded them.
    const std::string folder = FileNameBytes(folderList->Directory());
    std::vector<std::string> paths;
    for (int row = 0; row < checkList->Count(); ++row)
        if (checkList->Checked(row))
            paths.push_back(JoinPath(folder, FileNameBytes(checkList->Text(row))));
    return paths;
}

// An empty function detaches the receiver; the main window passes one when it is destroyed or
// given another dialog.
void FileSelectionDialog::setFilesChosen(FilesChosen filesChosen) {
    filesChosen_ = std::move(filesChosen);
}

void FileSelectionDialog::onDone() {
    // Called even when nothing is ticked, with an empty list.
    if (filesChosen_) filesChosen_(tickedPaths());
}

void FileSelectionDialog::onCancel() { reject(); }

void FileSelectionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Guarded([&] {
        if (filled_) {
            // The pointer is null if no control had the focus at hiding or if that control has
            // since been deleted.
            if (lastFocus_ != nullptr) lastFocus_->setFocus();
            return;
        }
        // Set before the filling, so if a step below throws, the next display does not start over.
        filled_ = true;
        driveBox->setFocus();
        driveBox->Fill();
        // The mask is set before the folder, so it is already in place when the starting folder is
        // opened.
        filterBox->SetFilter(filter());
        folderList->SetDirectory(initialFolder_);
    });
}

void FileSelectionDialog::hideEvent(QHideEvent* event) {
    // Remembered for the next showEvent, which gives the focus back to the same control.
    Guarded([&] { lastFocus_ = focusWidget(); });
    QDialog::hideEvent(event);
}

// QDialog would press a default button on Enter and reject on Escape, so both keys are handled
// here and never reach it. Enter on a control that is not a button does nothing.
void FileSelectionDialog::keyPressEvent(QKeyEvent* event) {
    Guarded([&] {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (auto* button = qobject_cast<QPushButton*>(focusWidget())) button->click();
                event->accept();
                return;
            case Qt::Key_Escape:
                event->accept();  // no cancel button: Escape closes nothing
                return;
            default:
                QDialog::keyPressEvent(event);
        }
    });
}

}  // namespace bytedist
