#include "ui/main_window.h"

#include <QAction>
#include <QClipboard>
#include <QColor>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStringList>
#include <QToolTip>
#include <algorithm>
#include <array>

#include "base/atomic_file.h"
#include "base/quote.h"
#include "diagram/bmp.h"
#include "platform/application.h"
#include "platform/busy_cursor.h"
#include "platform/filename.h"
#include "platform/gauge.h"
#include "platform/guard.h"
#include "platform/image.h"
#include "platform/panel.h"
#include "png/png.h"
#include "run/analysis_run.h"
#include "run/report.h"
#include "ui/file_dialog.h"

namespace bytedist {

namespace {

constexpr QPoint kDesignedPosition{198, 124};
constexpr QSize kDesignedClientSize{1011, 534};

// Distances that the anchored controls keep to the edges of their parent.
constexpr int kPanelLeft = 8, kPanelTop = 40, kPanelRight = 10, kPanelBottom = 5;
constexpr int kImageLeft = 16, kImageTop = 8, kImageRight = 8, kImageBottom = 32;
constexpr int kLabelLeft = 16, kLabelBottom = 12;
constexpr int kGaugeLeft = 672, kGaugeRight = 80, kGaugeBottom = 8, kGaugeHeight = 17;
constexpr int kScaleRight = 8, kScaleBottom = 4, kScaleWidth = 65, kScaleHeight = 21;

// A control stretched between two anchored edges has no size once they cross.
int Stretch(int parentExtent, int nearDistance, int farDistance) {
    return std::max(0, parentExtent - nearDistance - farDistance);
}

QSize PanelSizeFor(QSize clientSize) {
    return {Stretch(clientSize.width(), kPanelLeft, kPanelRight),
            Stretch(clientSize.height(), kPanelTop, kPanelBottom)};
}

// A file as the readout names it: the last part of its path, quoted where it holds control
// characters or bytes that are not UTF-8.
std::string ReadoutName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return QuoteName(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Files the readout lists; the rest are counted in one line.
constexpr std::size_t kReadoutFiles = 6;
// Entries per table in the summary, as the command's --summary lists them.
constexpr std::size_t kSummaryTop = 10;

// A save dialog for one kind of file, which offers the folder and name chosen the time before.
MainWindow::SavePathQuery FileDialogFor(const QString& filter) {
    return [filter](QWidget* parent, const QString& offered) -> std::optional<QString> {
        const QString chosen =
            QFileDialog::getSaveFileName(parent, QString(), offered, filter, nullptr);
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    };
}

// The name with the extension appended unless it already ends in it (in any case).
QString WithExtension(const QString& name, const QString& extension) {
    return name.endsWith(extension, Qt::CaseInsensitive) ? name : name + extension;
}

// Writes the bytes to the file as a whole or not at all.
void WriteWhole(const QString& path, const std::vector<std::uint8_t>& bytes) {
    AtomicFile file(FileNameBytes(path));
    file.Write(bytes.data(), bytes.size());
    file.Commit();
}

std::optional<QString> AskWithFileDialog(QWidget* parent, const QString& offered) {
    // No filter and no default suffix: the handler appends ".bmp" itself, and an existing file
    // is replaced without a question.
    const QString chosen = QFileDialog::getSaveFileName(parent, QString(), offered, QString(),
                                                        nullptr, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent),
      askSavePath(AskWithFileDialog),
      askTablesPath(FileDialogFor(tr("Таблицы CSV (*.csv)"))),
      askPngPath(FileDialogFor(tr("Рисунки PNG (*.png)"))) {
    setFont(InterfaceFont());
    setWindowTitle(tr("процентное распределение байт в файле."));
    move(kDesignedPosition);
    resize(kDesignedClientSize);

    chooseFilesButton = new QPushButton(tr("Выбрать файлы"), this);
    chooseFilesButton->setGeometry(8, 8, 105, 25);

    diagramPanel = new Panel(this);
    diagramPanel->SetColor(Qt::black);
    diagramPanel->SetCaption(tr("График"));

    image = new ImageView(diagramPanel);
    image->setMouseTracking(true);
    image->installEventFilter(this);

    imageMenu = new QMenu(this);
    copySummaryAction = imageMenu->addAction(tr("Копировать сводку"));
    saveTablesAction = imageMenu->addAction(tr("Сохранить таблицы (CSV)…"));
    savePngAction = imageMenu->addAction(tr("Сохранить как PNG…"));
    imageMenu->addSeparator();
    //: Draw each entry's exact share instead of the shares added up one by one.
    exactSharesAction = imageMenu->addAction(tr("Точные доли"));
    exactSharesAction->setCheckable(true);

    captionLabel = new QLabel(tr("Процентное распределение байт в файле."), diagramPanel);
    QPalette grey = captionLabel->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    captionLabel->setPalette(grey);
    captionLabel->resize(captionLabel->sizeHint());  // sized to its text

    scaleBox = new QComboBox(diagramPanel);
    for (int scale = 100; scale >= 10; scale -= 10) scaleBox->addItem(QString::number(scale));
    for (int scale = 9; scale >= 1; --scale) scaleBox->addItem(QString::number(scale));
    scaleBox->setCurrentIndex(0);

    gauge = new ProgressGauge(diagramPanel);

    saveDiagramButton = new QPushButton(tr("Сохранить диаграмму"), this);
    saveDiagramButton->setGeometry(200, 8, 137, 25);

    placePanel(PanelSizeFor(kDesignedClientSize));

    setTabOrder(chooseFilesButton, scaleBox);
    setTabOrder(scaleBox, saveDiagramButton);
    chooseFilesButton->setFocus();

    connect(chooseFilesButton, &QPushButton::clicked, this,
            [this] { Guarded([&] { onChooseFiles(); }); });
    connect(saveDiagramButton, &QPushButton::clicked, this,
            [this] { Guarded([&] { onSaveDiagram(); }); });
    // Every change of the selection, by mouse or by arrow key, is one new scale.
    connect(scaleBox, &QComboBox::currentIndexChanged, this,
            [this](int) { Guarded([&] { onScaleChanged(); }); });
    connect(copySummaryAction, &QAction::triggered, this,
            [this] { Guarded([&] { onCopySummary(); }); });
    connect(saveTablesAction, &QAction::triggered, this,
            [this] { Guarded([&] { onSaveTables(); }); });
    connect(savePngAction, &QAction::triggered, this, [this] { Guarded([&] { onSavePng(); }); });
    connect(exactSharesAction, &QAction::toggled, this,
            [this] { Guarded([&] { onExactSharesToggled(); }); });

    // The controls exist now. A failure here is reported, and the window is still made.
    Guarded([&] { onCreated(); });
}

MainWindow::~MainWindow() {
    // The dialog may outlive this window: it must not hand its files to a window that is gone.
    if (fileDialog_ != nullptr) fileDialog_->setFilesChosen({});
}

void MainWindow::onCreated() { tables = std::make_unique<PercentTables>(); }

void MainWindow::onResized() { redraw(); }

void MainWindow::onChooseFiles() {
    if (fileDialog_ != nullptr) fileDialog_->exec();
}

void MainWindow::onSaveDiagram() {
    const std::optional<QString> chosen = askSavePath(this, lastSavePath_);
    if (!chosen) return;
    lastSavePath_ = *chosen;
    // The name is taken as typed: ".bmp" is always appended, whatever extension it has.
    const QString path = *chosen + QStringLiteral(".bmp");
    if (!image->HasPicture()) return;
    SaveBitmapToFile(image->Picture(), FileNameBytes(path));
}

void MainWindow::onPanelAboutToResize(int& /*newWidth*/, int& /*newHeight*/, bool& /*permitted*/) {
    redraw();
}

void MainWindow::onScaleChanged() { redraw(); }

void MainWindow::onImageMouseMove(QPoint point) const {
    const QString text = readoutText(point);
    if (text.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(image->mapToGlobal(point), text, image);
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): see the declaration
void MainWindow::onImageMouseLeave() { QToolTip::hideText(); }

void MainWindow::onImageContextMenu(QPoint point) const {
    QToolTip::hideText();
    imageMenu->popup(image->mapToGlobal(point));
}

QString MainWindow::readoutText(QPoint point) const {
    if (!image->HasPicture() || drawn.width <= 0) return {};
    const auto words = [](const QString& text) { return text.toStdString(); };
    const ReadoutWords readoutWords = {
        //: The readout's first line: the entries of the pixel column under the mouse, each as hex
        //: with its printable characters, a range as "from – to".
        words(tr("Столбец: байты %1; пары %2; тройки %3")),
        //: The percentage at the mouse's height on the diagram's scale.
        words(tr("Высота курсора: %1 %")),
        "[%1] %2",
        //: The tallest entry of the column in one file: %1 hex, %2 its characters, %3 exact
        //: percent, %4 how often it occurs, %5 the percent the diagram adds up (the summary's
        //: "accumulated"). The same for pairs and triples.
        {words(tr("байт %1 «%2»: %3 % (количество %4, накоплено %5 %)")),
         words(tr("пара %1 «%2»: %3 % (количество %4, накоплено %5 %)")),
         words(tr("тройка %1 «%2»: %3 % (количество %4, накоплено %5 %)"))},
        {words(tr("байт: —")), words(tr("пара: —")), words(tr("тройка: —"))},
        //: Closes a readout that lists only the first files: %1 files more.
        words(tr("…и ещё файлов: %1")),
    };
    const std::vector<std::string> lines =
        ReadoutLines(drawn.width, drawn.height, drawn.scale, point.x(), point.y(), drawn.files,
                     readoutWords, kReadoutFiles);
    if (lines.empty()) return {};
    // Rich text, so that no file name is ever taken for markup: every line is escaped.
    QStringList escaped;
    for (const std::string& line : lines) escaped << QString::fromStdString(line).toHtmlEscaped();
    return QStringLiteral("<p style=\"white-space:pre\">") + escaped.join(QStringLiteral("<br>")) +
           QStringLiteral("</p>");
}

void MainWindow::analyseDrawn(
    const std::function<void(const std::string& path, const PercentTables& fileTables,
                             const FileCounts& counts)>& each) {
    if (!tables) tables = std::make_unique<PercentTables>();
    const BusyCursor busy;
    TBitmap scratch;
    RunRequest request{0, 0, drawn.scale, drawn.paths};
    request.counts = true;
    request.cache = &cache;
    RunObserver observer;
    observer.analysed = [&](std::size_t, const std::string& path, const PercentTables& fileTables,
                            const std::shared_ptr<const FileCounts>& counts) {
        if (counts && counts->size != 0) each(path, fileTables, *counts);
    };
    RunAnalysis(*tables, scratch, request, observer);
}

void MainWindow::onCopySummary() {
    const TableSet all(kAllTables.begin(), kAllTables.end());
    std::vector<FileReport> reports;
    analyseDrawn(
        [&](const std::string& path, const PercentTables& fileTables, const FileCounts& counts) {
            reports.push_back(MakeFileReport(path, counts, &fileTables, all, kSummaryTop));
            reports.back().path = QuoteName(path);
        });
    QGuiApplication::clipboard()->setText(QString::fromStdString(SummaryText(reports, {})));
}

void MainWindow::onSaveTables() {
    const std::optional<QString> chosen = askTablesPath(this, lastTablesPath_);
    if (!chosen) return;
    lastTablesPath_ = *chosen;
    const QString path = WithExtension(*chosen, QStringLiteral(".csv"));
    const TableSet all(kAllTables.begin(), kAllTables.end());
    AtomicFile file(FileNameBytes(path));
    file.Write(kTableRowsHeader);
    analyseDrawn(
        [&](const std::string& name, const PercentTables& fileTables, const FileCounts& counts) {
            WriteTableRows([&](const std::string& row) { file.Write(row); }, name, counts,
                           fileTables, all, std::nullopt);
        });
    file.Commit();
}

void MainWindow::onSavePng() {
    const std::optional<QString> chosen = askPngPath(this, lastPngPath_);
    if (!chosen) return;
    lastPngPath_ = *chosen;
    if (!image->HasPicture()) return;
    WriteWhole(WithExtension(*chosen, QStringLiteral(".png")), EncodePng(image->Picture()));
}

void MainWindow::onExactSharesToggled() { redraw(); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != image) return QWidget::eventFilter(watched, event);
    bool handled = false;
    Guarded([&] {
        switch (event->type()) {
            case QEvent::MouseMove:
                onImageMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
                break;
            case QEvent::Leave:
                onImageMouseLeave();
                break;
            case QEvent::ContextMenu:
                onImageContextMenu(static_cast<QContextMenuEvent*>(event)->pos());
                handled = true;
                break;
            default:
                break;
        }
    });
    return handled;
}

void MainWindow::setFileDialog(FileSelectionDialog* dialog) {
    if (fileDialog_ != nullptr) fileDialog_->setFilesChosen({});
    fileDialog_ = dialog;
    if (dialog != nullptr)
        dialog->setFilesChosen([this](const std::vector<std::string>& paths) { drawFiles(paths); });
}

void MainWindow::redraw() {
    if (fileDialog_ == nullptr) return;
    Guarded([&] { drawFiles(fileDialog_->tickedPaths()); });
}

void MainWindow::drawFiles(const std::vector<std::string>& paths) {
    if (runStarting) runStarting(image->size());
    const int scale = scaleBox->currentText().toInt();
    if (!tables) tables = std::make_unique<PercentTables>();

    // What was drawn reaches the screen when the event loop resumes, also after a failed run.
    struct RepaintLater {
        ImageView* view;
        ~RepaintLater() { view->update(); }
    } repaint{image};
    // The readout describes what is drawn: as far as the run gets.
    drawn = {image->width(), image->height(), scale, {}, {}};
    RunObserver observer;
    // The gauge counts the files: 0 of all at the start, one more as each file is drawn, so
    // after a failure it shows the files drawn before it.
    observer.begun = [this](std::size_t count) {
        gauge->SetMinValue(0);
        gauge->SetMaxValue(static_cast<int>(count));
        gauge->SetProgress(0);
    };
    observer.columns = [&](std::size_t index, DrawnFile file) {
        file.name = ReadoutName(paths[index]);
        drawn.files.push_back(std::move(file));
        drawn.paths.push_back(paths[index]);
    };
    observer.drawn = [this](std::size_t index) {
        gauge->SetProgress(static_cast<int>(index) + 1);
        if (fileDrawn) fileDrawn();
    };
    RunRequest request{image->width(), image->height(), scale, paths};
    request.cache = &cache;
    if (exactSharesAction->isChecked()) request.shares = SharesDrawn::kExact;
    const BusyCursor busy;
    RunAnalysis(*tables, image->Picture(), request, observer);
    // Only a run that got through closes the dialog; after an error it stays as it was.
    if (fileDialog_ != nullptr) fileDialog_->reject();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    Guarded([&] {
        // Qt also reports the size on first showing, with no old size; that is no change of
        // size, and the first showing makes its own run.
        const bool changed = event->oldSize().isValid() && event->oldSize() != event->size();
        const QSize proposal = PanelSizeFor(event->size());
        int newWidth = proposal.width();
        int newHeight = proposal.height();
        bool permitted = true;
        if (changed) onPanelAboutToResize(newWidth, newHeight, permitted);
        if (size() != event->size()) {
            // An error box shown by that run let a newer size arrive and be laid out already.
            placePanel(PanelSizeFor(size()));
        } else if (permitted) {
            placePanel(QSize(std::max(0, newWidth), std::max(0, newHeight)));
        }
        if (changed) onResized();
    });
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Guarded([&] {
        if (shownBefore_ || event->spontaneous()) return;
        shownBefore_ = true;
        // Draws the empty diagram at once rather than leaving the panel bare until a first run.
        redraw();
    });
}

void MainWindow::placePanel(QSize panelSize) {
    diagramPanel->setGeometry(QRect(QPoint(kPanelLeft, kPanelTop), panelSize));
    placePanelChildren();
}

// NOLINTNEXTLINE(readability-make-member-function-const): see the declaration
void MainWindow::placePanelChildren() {
    const int w = diagramPanel->width();
    const int h = diagramPanel->height();
    image->setGeometry(kImageLeft, kImageTop, Stretch(w, kImageLeft, kImageRight),
                       Stretch(h, kImageTop, kImageBottom));
    captionLabel->move(kLabelLeft, h - kLabelBottom - captionLabel->height());
    gauge->setGeometry(kGaugeLeft, h - kGaugeBottom - kGaugeHeight,
                       Stretch(w, kGaugeLeft, kGaugeRight), kGaugeHeight);
    scaleBox->setGeometry(w - kScaleRight - kScaleWidth, h - kScaleBottom - kScaleHeight,
                          kScaleWidth, kScaleHeight);
}

}  // namespace bytedist
