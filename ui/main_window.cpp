#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStringList>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <array>
#include <exception>
#include <stop_token>
#include <utility>

#include "base/atomic_file.h"
#include "diagram/bmp.h"
#include "platform/application.h"
#include "platform/filename.h"
#include "platform/gauge.h"
#include "platform/guard.h"
#include "platform/image.h"
#include "platform/panel.h"
#include "png/png.h"
#include "report/report.h"
#include "ui/file_dialog.h"
#include "ui/occurrences_window.h"
#include "ui/pair_map_window.h"
#include "ui/profile_window.h"
#include "ui/window_task.h"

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
// The progress text sits between the caption and the gauge.
constexpr int kProgressGap = 16;

// A control stretched between two anchored edges has no size once they cross.
int Stretch(int parentExtent, int nearDistance, int farDistance) {
    return std::max(0, parentExtent - nearDistance - farDistance);
}

QSize PanelSizeFor(QSize clientSize) {
    return {Stretch(clientSize.width(), kPanelLeft, kPanelRight),
            Stretch(clientSize.height(), kPanelTop, kPanelBottom)};
}

// Files the readout lists; the rest are counted in one line.
constexpr std::size_t kReadoutFiles = 6;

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
std::optional<QString> AskWithFileDialog(QWidget* parent, const QString& offered) {
    // No filter and no default suffix: the handler appends ".bmp" itself, and an existing file
    // is replaced without a question.
    const QString chosen = QFileDialog::getSaveFileName(parent, QString(), offered, QString(),
                                                        nullptr, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

// The path of a file on this machine by the bytes the system names it by, also where they are not
// UTF-8 (QUrl::toLocalFile would replace those); nothing for a link to another machine or scheme.
std::optional<std::string> LocalPath(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    const QString host = url.host();
    if (!host.isEmpty() && host != QStringLiteral("localhost")) return std::nullopt;
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

bool HasLocalPath(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(),
                       [](const QUrl& url) { return LocalPath(url).has_value(); });
}

// Input events that a window takes no more while its file dialog's run works or waits.
bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            return true;
        default:
            return false;
    }
}

}  // namespace

// On the application while a run works or waits: Esc in either window stops the runs, and the
// dialog takes no other input while a run of its "Готово" works or waits.
class RunInputFilter : public QObject {
public:
    explicit RunInputFilter(MainWindow* window, std::function<QWidget*()> dialog,
                            std::function<bool()> dialogStill)
        : QObject(window),
          window_(window),
          dialog_(std::move(dialog)),
          dialogStill_(std::move(dialogStill)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        bool eaten = false;
        Guarded([&] {
            if (!watched->isWidgetType()) return;
            const QWidget* top = static_cast<QWidget*>(watched)->window();
            QWidget* dialog = dialog_();
            const bool inDialog = dialog != nullptr && top == dialog;
            if (!inDialog && top != window_) return;
            if (event->type() == QEvent::KeyPress &&
                static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                window_->stopRun();
                eaten = true;
                return;
            }
            if (!inDialog || !dialogStill_()) return;
            if (IsInput(event->type())) {
                eaten = true;
            } else if (event->type() == QEvent::Close && watched == dialog) {
                event->ignore();
                eaten = true;
            }
        });
        return eaten;
    }

private:
    MainWindow* window_;
    std::function<QWidget*()> dialog_;
    std::function<bool()> dialogStill_;
};

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent),
      askSavePath(AskWithFileDialog),
      askTablesPath(FileDialogFor(tr("Таблицы CSV (*.csv)"))),
      askPngPath(FileDialogFor(tr("Рисунки PNG (*.png)"))) {
    setFont(InterfaceFont());
    setAcceptDrops(true);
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
    imageMenu->addSeparator();
    //: Opens a window with the entropy of each block of the drawn files against its offset.
    profileAction = imageMenu->addAction(tr("Энтропия по смещению…"));
    profileAction->setEnabled(false);
    //: Opens a window with the map of every pair of adjacent bytes of each drawn file.
    pairMapAction = imageMenu->addAction(tr("Карта пар…"));
    pairMapAction->setEnabled(false);
    //: A submenu: for each drawn file, the byte, pair and triple under the mouse; each opens a
    //: window listing the offsets where it occurs.
    occurrencesMenu = imageMenu->addMenu(tr("Где встречается"));
    occurrencesMenu->setEnabled(false);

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

    progressLabel = new QLabel(diagramPanel);
    progressLabel->setPalette(grey);
    progressLabel->hide();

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
    connect(profileAction, &QAction::triggered, this,
            [this] { Guarded([&] { onProfileByOffset(); }); });
    connect(pairMapAction, &QAction::triggered, this, [this] { Guarded([&] { onPairMap(); }); });

    Session::Events events;
    events.drawStarting = [this](int width, int height) {
        if (runStarting) runStarting(QSize(width, height));
    };
    events.starting = [this] { onRunStarting(); };
    events.begun = [this](std::size_t count) { onRunBegun(count); };
    events.reading = [this](const std::string& path, std::uint64_t done, std::uint64_t total) {
        onRunReading(path, done, total);
    };
    events.drawn = [this](std::size_t index) { onRunDrawn(index); };
    events.ended = [this] { progressLabel->hide(); };
    events.pictureReady = [this](std::unique_ptr<TBitmap> picture) {
        onPictureReady(std::move(picture));
    };
    // The dialog whose run failed stays open.
    events.failed = [](const std::exception_ptr& error) {
        Guarded([&] { std::rethrow_exception(error); });
    };
    // A run of "Готово" closes the dialog as "Отмена" does.
    events.choiceDrawn = [this] {
        if (fileDialog_ != nullptr) fileDialog_->reject();
    };
    events.idle = [this] { onRunsIdle(); };
    session_ = std::make_unique<Session>(PostTo(this), std::move(events));
    runInput_ = new RunInputFilter(
        this, [this]() -> QWidget* { return fileDialogWidget_.data(); },
        [this] { return session_->ChoicePending(); });

    // The controls exist now. A failure here is reported, and the window is still made.
    Guarded([&] { onCreated(); });
}

MainWindow::~MainWindow() {
    if (filtering_) QCoreApplication::instance()->removeEventFilter(runInput_);
    session_.reset();
    // The dialog may outlive this window: it must not hand its files to a window that is gone.
    if (fileDialog_ != nullptr) fileDialog_->setFilesChosen({});
}

void MainWindow::onCreated() { session_->MakeTables(); }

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

void MainWindow::onImageContextMenu(QPoint point) {
    QToolTip::hideText();
    fillOccurrencesMenu(point);
    imageMenu->popup(image->mapToGlobal(point));
}

void MainWindow::fillOccurrencesMenu(QPoint point) {
    const DrawnPicture& drawn = session_->Drawn();
    menuPoint_ = point;
    occurrencesMenu->clear();
    const std::optional<std::size_t> column =
        image->HasPicture()
            ? ReadoutColumn(drawn.width, drawn.height, drawn.scale, point.x(), point.y())
            : std::nullopt;
    if (column) {
        //: An entry of "Где встречается": %1 byte, pair or triple in hex, %2 its characters,
        //: %3 how often the file holds it.
        const std::array<QString, 3> words = {tr("байт %1 «%2» (количество %3)"),
                                              tr("пара %1 «%2» (количество %3)"),
                                              tr("тройка %1 «%2» (количество %3)")};
        for (std::size_t f = 0; f < drawn.files.size() && f < kReadoutFiles; ++f) {
            const DrawnFile& file = drawn.files[f];
            occurrencesMenu->addSection(
                QStringLiteral("[%1] %2").arg(f + 1).arg(QString::fromStdString(file.name)));
            for (const Table table : kAllTables) {
                const auto t = static_cast<std::size_t>(table);
                const Entry entry =
                    *column < file.columns[t].size() ? file.columns[t][*column] : Entry{};
                if (entry.count == 0) continue;
                QAction* action = occurrencesMenu->addAction(
                    words[t]
                        .arg(QString::fromStdString(EntryBytes(table, entry.index)),
                             QString::fromStdString(EntryText(table, entry.index)))
                        .arg(entry.count));
                connect(action, &QAction::triggered, this,
                        [this, f, table] { Guarded([&] { onOccurrences(f, table); }); });
            }
        }
    }
    occurrencesMenu->setEnabled(!occurrencesMenu->isEmpty());
}

QString MainWindow::readoutText(QPoint point) const {
    const DrawnPicture& drawn = session_->Drawn();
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

void MainWindow::onCopySummary() {
    session_->CopySummary([](const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    });
    followBusy();
}

void MainWindow::onSaveTables() {
    const std::optional<QString> chosen = askTablesPath(this, lastTablesPath_);
    if (!chosen) return;
    lastTablesPath_ = *chosen;
    session_->SaveTables(FileNameBytes(WithExtension(*chosen, QStringLiteral(".csv"))));
    followBusy();
}

void MainWindow::onSavePng() {
    const std::optional<QString> chosen = askPngPath(this, lastPngPath_);
    if (!chosen) return;
    lastPngPath_ = *chosen;
    if (!image->HasPicture()) return;
    auto file =
        std::make_shared<AtomicFile>(FileNameBytes(WithExtension(*chosen, QStringLiteral(".png"))));
    // The picture on screen now, whatever is drawn by the time its turn comes.
    const TBitmap& shown = image->Picture();
    auto picture = std::make_shared<TBitmap>();
    picture->SetSize(shown.Width(), shown.Height());
    std::copy(shown.Data().begin(), shown.Data().end(), picture->Pixels());
    RunJob job;
    job.complete = [file, picture] {
        const std::vector<std::uint8_t> bytes = EncodePng(*picture);
        file->Write(bytes.data(), bytes.size());
        file->Commit();
    };
    session_->Report(std::move(job), false);
    followBusy();
}

void MainWindow::onExactSharesToggled() { redraw(); }

void MainWindow::onProfileByOffset() {
    const DrawnPicture& drawn = session_->Drawn();
    if (drawn.paths.empty()) return;
    // Its own top-level window: it goes when closed, and with this window at the latest.
    auto* window = new ProfileWindow(drawn.paths, this);
    profileWindow = window;
    if (profileWindowMade) profileWindowMade(*window);
    window->show();
    window->compute();
}

void MainWindow::onPairMap() {
    const DrawnPicture& drawn = session_->Drawn();
    if (drawn.paths.empty()) return;
    // The counts the cache keeps for files unchanged since; the window reads the others off this
    // thread. A working run uses the cache: the window then reads them all.
    std::vector<PairMapWindow::Source> files;
    for (const std::string& path : drawn.paths)
        files.push_back({path, session_->Running() ? nullptr : session_->Cache().Find(path)});
    // Its own top-level window: it goes when closed, and with this window at the latest.
    auto* window = new PairMapWindow(std::move(files), this);
    pairMapWindow = window;
    if (pairMapWindowMade) pairMapWindowMade(*window);
    window->show();
    window->start();
}

void MainWindow::onOccurrences(std::size_t file, Table table) {
    const DrawnPicture& drawn = session_->Drawn();
    const std::optional<std::size_t> column =
        ReadoutColumn(drawn.width, drawn.height, drawn.scale, menuPoint_.x(), menuPoint_.y());
    if (!column || file >= drawn.files.size()) return;
    const auto t = static_cast<std::size_t>(table);
    const DrawnFile& drawnFile = drawn.files[file];
    if (*column >= drawnFile.columns[t].size()) return;
    const Entry entry = drawnFile.columns[t][*column];
    OccurrenceQuery query;
    query.path = drawn.paths[file];
    for (int shift = 8 * (TableWidth(table) - 1); shift >= 0; shift -= 8)
        query.pattern.push_back(
            static_cast<std::uint8_t>(entry.index >> static_cast<unsigned>(shift)));
    query.tableCount = entry.count;
    if (file < drawn.stamps.size()) query.drawnStamp = drawn.stamps[file];
    query.title = QStringLiteral("[%1] %2: %3 «%4»")
                      .arg(file + 1)
                      .arg(QString::fromStdString(drawnFile.name),
                           QString::fromStdString(EntryBytes(table, entry.index)),
                           QString::fromStdString(EntryText(table, entry.index)))
                      .toStdString();
    // Its own top-level window: it goes when closed, and with this window at the latest.
    auto* window = new OccurrencesWindow(std::move(query), this);
    occurrencesWindow = window;
    if (occurrencesWindowMade) occurrencesWindowMade(*window);
    window->show();
    window->search();
}

void MainWindow::setOpenedFiles(std::vector<std::string> paths) {
    session_->SetOpenedFiles(std::move(paths));
}

void MainWindow::onFilesDropped(const QList<QUrl>& urls) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls) {
        if (std::optional<std::string> path = LocalPath(url)) paths.push_back(std::move(*path));
    }
    if (paths.empty()) return;
    setOpenedFiles(std::move(paths));
    redraw();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (HasLocalPath(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (!HasLocalPath(event->mimeData())) return;
    event->acceptProposedAction();
    const QList<QUrl> urls = event->mimeData()->urls();
    Guarded([&] { onFilesDropped(urls); });
}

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
    fileDialogWidget_ = dialog;
    session_->SetTickedFiles(
        dialog == nullptr ? std::function<std::vector<std::string>()>() : [this] {
            return fileDialog_ != nullptr ? fileDialog_->tickedPaths() : std::vector<std::string>();
        });
    if (dialog != nullptr)
        dialog->setFilesChosen([this](const std::vector<std::string>& paths) {
            session_->DrawChoice(paths, pictureRequest());
            followBusy();
        });
}

void MainWindow::redraw() {
    if (fileDialog_ == nullptr) return;
    Guarded([&] { session_->Redraw(pictureRequest()); });
    followBusy();
}

PictureRequest MainWindow::pictureRequest() const {
    PictureRequest picture{image->width(), image->height(), scaleBox->currentText().toInt()};
    if (exactSharesAction->isChecked()) picture.shares = SharesDrawn::kExact;
    return picture;
}

bool MainWindow::runBusy() const { return session_->Busy(); }

void MainWindow::stopRun() { session_->Stop(); }

void MainWindow::setBlockCounted(
    std::function<void(std::size_t, std::uint64_t, const std::stop_token&)> blockCounted) {
    session_->SetBlockCounted(std::move(blockCounted));
}

void MainWindow::onRunStarting() {
    // Only the plot is busy: the rest of the window answers.
    image->setCursor(Qt::WaitCursor);
    followBusy();
}

// NOLINTNEXTLINE(readability-make-member-function-const): see the declaration
void MainWindow::onRunBegun(std::size_t count) {
    // The gauge counts the files: 0 of all at the start, one more as each file is drawn, so
    // after a failure or a stop it shows the files drawn before it.
    gauge->SetMinValue(0);
    gauge->SetMaxValue(static_cast<int>(count));
    gauge->SetProgress(0);
}

// NOLINTNEXTLINE(readability-make-member-function-const): see the declaration
void MainWindow::onRunReading(const std::string& path, std::uint64_t done, std::uint64_t total) {
    const QLocale locale;
    //: While a run reads a file: %1 its name, %2 the bytes read so far, %3 its size in bytes.
    const QString text = tr("%1: прочитано %2 из %3 байт")
                             .arg(QString::fromStdString(ReadoutName(path)),
                                  locale.toString(static_cast<qulonglong>(done)),
                                  locale.toString(static_cast<qulonglong>(total)));
    progressLabel->setToolTip(text);
    progressLabel->setText(
        progressLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, progressLabel->width()));
    progressLabel->show();
}

// NOLINTNEXTLINE(readability-make-member-function-const): see the declaration
void MainWindow::onRunDrawn(std::size_t index) {
    gauge->SetProgress(static_cast<int>(index) + 1);
    if (fileDrawn) fileDrawn();
}

void MainWindow::onPictureReady(std::unique_ptr<TBitmap> picture) {
    image->SetPicture(std::move(picture));
    const bool drawnFiles = !session_->Drawn().paths.empty();
    profileAction->setEnabled(drawnFiles);
    pairMapAction->setEnabled(drawnFiles);
}

void MainWindow::onRunsIdle() {
    image->unsetCursor();
    progressLabel->hide();
    followBusy();
    emit runsIdle();
}

void MainWindow::followBusy() {
    const bool busy = session_->Busy();
    copySummaryAction->setEnabled(!session_->Running());
    saveTablesAction->setEnabled(!session_->Running());
    if (busy == filtering_) return;
    filtering_ = busy;
    if (busy) {
        QCoreApplication::instance()->installEventFilter(runInput_);
    } else {
        QCoreApplication::instance()->removeEventFilter(runInput_);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    Guarded([&] { session_->Stop(); });
    QWidget::closeEvent(event);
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
    const int progressLeft = kLabelLeft + captionLabel->width() + kProgressGap;
    progressLabel->setGeometry(progressLeft, h - kLabelBottom - captionLabel->height(),
                               std::max(0, kGaugeLeft - kProgressGap / 2 - progressLeft),
                               captionLabel->height());
}

}  // namespace bytedist
