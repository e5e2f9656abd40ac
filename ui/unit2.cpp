#include "ui/unit2.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "base/quote.h"
#include "platform/application.h"
#include "platform/busy_cursor.h"
#include "platform/filename.h"
#include "platform/gauge.h"
#include "platform/guard.h"
#include "platform/image.h"
#include "run/analysis_run.h"
#include "ui/unit1.h"

TForm2* Form2 = nullptr;

using bytedist::Guarded;

namespace {

// A file as the readout names it: the last part of its path, quoted where it holds control
// characters or bytes that are not UTF-8.
std::string ReadoutName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return bytedist::QuoteName(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

TForm2::TForm2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      initialFolder_(bytedist::CurrentFolder()) {
    setWindowTitle(tr("Выбор файлов"));
    setFont(bytedist::InterfaceFont());
    setFixedSize(802, 373);
    move(291, 189);

    FileListBox1 = new bytedist::TFileListBox(this);
    DriveComboBox1 = new bytedist::TDriveComboBox(this);
    DirectoryListBox1 = new bytedist::TDirectoryListBox(this);
    FilterComboBox1 = new bytedist::TFilterComboBox(this);
    CheckListBox1 = new bytedist::TCheckListBox(this);
    //: The check box that ticks or unticks every file of the list.
    CheckBox1 = new QCheckBox(tr("Выделение"), this);
    Button1 = new QPushButton(tr("Готово"), this);
    Button2 = new QPushButton(tr("Отмена"), this);
    Label1 = new QLabel(this);

    DriveComboBox1->setGeometry(16, 8, 777, 19);
    DirectoryListBox1->setGeometry(16, 32, 777, 97);
    Label1->setGeometry(16, 136, 0, 13);
    CheckListBox1->setGeometry(16, 160, 777, 129);
    FilterComboBox1->setGeometry(16, 296, 113, 21);
    CheckBox1->setGeometry(696, 296, 97, 17);
    Button1->setGeometry(640, 336, 75, 25);
    Button2->setGeometry(720, 336, 75, 25);

    // Neither button is a default button: Enter presses only the focused one (keyPressEvent).
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);

    setTabOrder(DriveComboBox1, DirectoryListBox1);
    setTabOrder(DirectoryListBox1, FilterComboBox1);
    setTabOrder(FilterComboBox1, CheckListBox1);
    setTabOrder(CheckListBox1, CheckBox1);
    setTabOrder(CheckBox1, Button1);
    setTabOrder(Button1, Button2);

    DriveComboBox1->SetDirList(DirectoryListBox1);
    DirectoryListBox1->SetFileList(FileListBox1);
    DirectoryListBox1->SetDirLabel(Label1);
    FilterComboBox1->SetFileList(FileListBox1);

    connect(FileListBox1, &bytedist::TFileListBox::Change, this,
            [this] { Guarded([&] { FileListBox1Change(FileListBox1); }); });
    connect(CheckBox1, &QCheckBox::toggled, this,
            [this] { Guarded([&] { CheckBox1Click(CheckBox1); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { Guarded([&] { Button1Click(Button1); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { Guarded([&] { Button2Click(Button2); }); });

    DirectoryListBox1->ShowFolderIn(Label1, initialFolder_);
}

QString TForm2::Filter() {
    //: The name of the filter box's first entry, which lists every file.
    return tr("All files (*.*)") + QStringLiteral("|*.*|HTML|*.html|TXT|*.txt|EXE|*.exe");
}

void TForm2::FileListBox1Change(QObject* /*Sender*/) {
    CheckListBox1->SetItems(FileListBox1->Items());
    CheckBox1Click(CheckBox1);
}

void TForm2::CheckBox1Click(QObject* /*Sender*/) {
    CheckListBox1->SetAllChecked(CheckBox1->isChecked());
}

void TForm2::Button1Click(QObject* /*Sender*/) {
    if (Form1 == nullptr) return;  // nothing to draw on
    // File names are bytes to the system: encode them as the listing decoded them.
    const std::string folder = bytedist::FileNameBytes(DirectoryListBox1->Directory());
    std::vector<std::string> paths;
    for (int row = 0; row < CheckListBox1->Count(); ++row)
        if (CheckListBox1->Checked(row))
            paths.push_back(
                bytedist::JoinPath(folder, bytedist::FileNameBytes(CheckListBox1->Text(row))));
    const int scale = Form1->ComboBox1->currentText().toInt();
    if (!Form1->Tables) Form1->Tables = std::make_unique<bytedist::PercentTables>();

    TImage* image = Form1->Image1;
    // What was drawn reaches the screen when the event loop resumes, also after a failed run.
    struct RepaintLater {
        TImage* image;
        ~RepaintLater() { image->update(); }
    } repaint{image};
    // The gauge counts the files: 0 of all at the start, one more as each file is drawn, so
    // after a failure it shows the files drawn before it.
    TCGauge* gauge = Form1->CGauge1;
    // The readout describes what is drawn: as far as the run gets.
    TForm1::DrawnPicture& drawn = Form1->Drawn;
    drawn = {image->width(), image->height(), scale, {}, {}};
    bytedist::RunObserver observer;
    observer.begun = [gauge](std::size_t count) {
        gauge->SetMinValue(0);
        gauge->SetMaxValue(static_cast<int>(count));
        gauge->SetProgress(0);
    };
    observer.columns = [&](std::size_t index, bytedist::DrawnFile file) {
        file.name = ReadoutName(paths[index]);
        drawn.files.push_back(std::move(file));
        drawn.paths.push_back(paths[index]);
    };
    observer.drawn = [gauge](std::size_t index) {
        gauge->SetProgress(static_cast<int>(index) + 1);
        if (Form1->OnFileDrawn) Form1->OnFileDrawn();
    };
    bytedist::RunRequest request{image->width(), image->height(), scale, paths};
    request.cache = &Form1->Cache;
    if (Form1->ExactSharesAction->isChecked()) request.shares = bytedist::SharesDrawn::kExact;
    const bytedist::BusyCursor busy;
    bytedist::RunAnalysis(*Form1->Tables, image->Picture(), request, observer);
    reject();  // closes exactly as "Отмена" does; a hidden dialog stays hidden
}

void TForm2::Button2Click(QObject* /*Sender*/) { reject(); }

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    Guarded([&] {
        if (filled_) {
            if (lastFocus_ != nullptr) lastFocus_->setFocus();
            return;
        }
        filled_ = true;
        DriveComboBox1->setFocus();
        DriveComboBox1->Fill();
        FilterComboBox1->SetFilter(Filter());
        DirectoryListBox1->SetDirectory(initialFolder_);
    });
}

void TForm2::hideEvent(QHideEvent* event) {
    Guarded([&] { lastFocus_ = focusWidget(); });
    QDialog::hideEvent(event);
}

void TForm2::keyPressEvent(QKeyEvent* event) {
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
