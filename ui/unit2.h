#pragma once
// The file selection dialog: drive, folder, filter and the ticked files of that folder. It lives
// as long as the application and closing it only hides it, so every choice and tick persists for
// the runs the main window starts while it is hidden.

#include <QDialog>
#include <QPointer>
#include <QString>

#include "platform/filesys.h"

class QCheckBox;
class QLabel;
class QObject;
class QPushButton;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // The filter box's entries: text|mask pairs, the first text translated.
    static QString Filter();

    bytedist::TFileListBox* FileListBox1;  // not displayed
    bytedist::TDriveComboBox* DriveComboBox1;
    bytedist::TDirectoryListBox* DirectoryListBox1;
    bytedist::TFilterComboBox* FilterComboBox1;
    bytedist::TCheckListBox* CheckListBox1;
    QCheckBox* CheckBox1;  // "Выделение"
    QPushButton* Button1;  // "Готово"
    QPushButton* Button2;  // "Отмена"
    QLabel* Label1;        // the current folder

    // The file list was read: the check list becomes its names, ticked as "Выделение" says.
    void FileListBox1Change(QObject* Sender);
    // Ticks every item when "Выделение" is ticked, else unticks every item.
    void CheckBox1Click(QObject* Sender);
    // "Готово": the analysis run over the ticked files; ends by closing the dialog. An error stops
    // the run, propagates, and leaves the dialog open.
    void Button1Click(QObject* Sender);
    // "Отмена": closes (hides) the dialog.
    void Button2Click(QObject* Sender);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString initialFolder_;  // the process's current folder when the dialog was made
    bool filled_ = false;    // the controls are filled at the first display only
    QPointer<QWidget> lastFocus_;
};

extern TForm2* Form2;
