#include "ui/unit1.h"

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
#include "ui/unit2.h"

TForm1* Form1 = nullptr;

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

// Files the readout lists; the rest are counted in one line.
constexpr std::size_t kReadoutFiles = 6;
// Entries per table in the summary, as the command's --summary lists them.
constexpr std::size_t kSummaryTop = 10;

// A save dialog for one kind of file, which offers the folder and name chosen the time before.
TForm1::SavePathQuery FileDialogFor(QString filter) {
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
    bytedist::AtomicFile file(bytedist::FileNameBytes(path));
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

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      AskSavePath(AskWithFileDialog),
      AskTablesPath(FileDialogFor(tr("Таблицы CSV (*.csv)"))),
      AskPngPath(FileDialogFor(tr("Рисунки PNG (*.png)"))) {
    setFont(bytedist::InterfaceFont());
    setWindowTitle(tr("процентное распределение байт в файле."));
    move(kDesignedPosition);
    resize(kDesignedClientSize);

    Button2 = new QPushButton(tr("Выбрать файлы"), this);
    Button2->setGeometry(8, 8, 105, 25);

    Panel1 = new TPanel(this);
    Panel1->SetColor(Qt::black);
    Panel1->SetCaption(tr("График"));

    Image1 = new TImage(Panel1);
    Image1->setMouseTracking(true);
    Image1->installEventFilter(this);

    ImageMenu = new QMenu(this);
    CopySummaryAction = ImageMenu->addAction(tr("Копировать сводку"));
    SaveTablesAction = ImageMenu->addAction(tr("Сохранить таблицы (CSV)…"));
    SavePngAction = ImageMenu->addAction(tr("Сохранить как PNG…"));
    ImageMenu->addSeparator();
    //: Draw each entry's exact share instead of the shares added up one by one.
    ExactSharesAction = ImageMenu->addAction(tr("Точные доли"));
    ExactSharesAction->setCheckable(true);

    Label2 = new QLabel(tr("Процентное распределение байт в файле."), Panel1);
    QPalette grey = Label2->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    Label2->setPalette(grey);
    Label2->resize(Label2->sizeHint());  // sized to its text

    ComboBox1 = new QComboBox(Panel1);
    for (int scale = 100; scale >= 10; scale -= 10) ComboBox1->addItem(QString::number(scale));
    for (int scale = 9; scale >= 1; --scale) ComboBox1->addItem(QString::number(scale));
    ComboBox1->setCurrentIndex(0);

    CGauge1 = new TCGauge(Panel1);

    Button1 = new QPushButton(tr("Сохранить диаграмму"), this);
    Button1->setGeometry(200, 8, 137, 25);

    PlacePanel(PanelSizeFor(kDesignedClientSize));

    setTabOrder(Button2, ComboBox1);
    setTabOrder(ComboBox1, Button1);
    Button2->setFocus();

    connect(Button2, &QPushButton::clicked, this,
            [this] { bytedist::Guarded([&] { Button2Click(Button2); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { bytedist::Guarded([&] { Button1Click(Button1); }); });
    // Every change of the selection, by mouse or by arrow key, is one new scale.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this,
            [this](int) { bytedist::Guarded([&] { ComboBox1Change(ComboBox1); }); });
    connect(CopySummaryAction, &QAction::triggered, this,
            [this] { bytedist::Guarded([&] { CopySummaryClick(CopySummaryAction); }); });
    connect(SaveTablesAction, &QAction::triggered, this,
            [this] { bytedist::Guarded([&] { SaveTablesClick(SaveTablesAction); }); });
    connect(SavePngAction, &QAction::triggered, this,
            [this] { bytedist::Guarded([&] { SavePngClick(SavePngAction); }); });
    connect(ExactSharesAction, &QAction::toggled, this,
            [this] { bytedist::Guarded([&] { ExactSharesClick(ExactSharesAction); }); });

    // The controls exist now. A failure here is reported, and the window is still made.
    bytedist::Guarded([&] { FormCreate(this); });
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(QObject* /*Sender*/) {
    Tables = std::make_unique<bytedist::PercentTables>();
}

void TForm1::FormResize(QObject* Sender) { StartRun(Sender); }

void TForm1::Button2Click(QObject* /*Sender*/) {
    if (Form2 != nullptr) Form2->exec();
}

void TForm1::Button1Click(QObject* /*Sender*/) {
    const std::optional<QString> chosen = AskSavePath(this, lastSavePath_);
    if (!chosen) return;
    lastSavePath_ = *chosen;
    // The name is taken as typed: ".bmp" is always appended, whatever extension it has.
    const QString path = *chosen + QStringLiteral(".bmp");
    if (!Image1->HasPicture()) return;
    bytedist::SaveBitmapToFile(Image1->Picture(), bytedist::FileNameBytes(path));
}

void TForm1::Panel1CanResize(QObject* Sender, int& /*NewWidth*/, int& /*NewHeight*/,
                             bool& /*Resize*/) {
    StartRun(Sender);
}

void TForm1::ComboBox1Change(QObject* Sender) { StartRun(Sender); }

void TForm1::Image1MouseMove(QObject* /*Sender*/, QPoint point) {
    const QString text = ReadoutText(point);
    if (text.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    QToolTip::showText(Image1->mapToGlobal(point), text, Image1);
}

void TForm1::Image1MouseLeave(QObject* /*Sender*/) { QToolTip::hideText(); }

void TForm1::Image1ContextPopup(QObject* /*Sender*/, QPoint point) {
    QToolTip::hideText();
    ImageMenu->popup(Image1->mapToGlobal(point));
}

QString TForm1::ReadoutText(QPoint point) const {
    if (!Image1->HasPicture() || Drawn.width <= 0) return {};
    const auto words = [](const QString& text) { return text.toStdString(); };
    const bytedist::ReadoutWords readoutWords = {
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
        bytedist::ReadoutLines(Drawn.width, Drawn.height, Drawn.scale, point.x(), point.y(),
                               Drawn.files, readoutWords, kReadoutFiles);
    if (lines.empty()) return {};
    // Rich text, so that no file name is ever taken for markup: every line is escaped.
    QStringList escaped;
    for (const std::string& line : lines) escaped << QString::fromStdString(line).toHtmlEscaped();
    return QStringLiteral("<p style=\"white-space:pre\">") + escaped.join(QStringLiteral("<br>")) +
           QStringLiteral("</p>");
}

void TForm1::AnalyseDrawn(
    const std::function<void(const std::string& path, const bytedist::PercentTables& tables,
                             const bytedist::FileCounts& counts)>& each) {
    if (!Tables) Tables = std::make_unique<bytedist::PercentTables>();
    const bytedist::BusyCursor busy;
    bytedist::TBitmap scratch;
    bytedist::RunRequest request{0, 0, Drawn.scale, Drawn.paths};
    request.counts = true;
    request.cache = &Cache;
    bytedist::RunObserver observer;
    observer.analysed = [&](std::size_t, const std::string& path,
                            const bytedist::PercentTables& tables,
                            const std::shared_ptr<const bytedist::FileCounts>& counts) {
        if (counts && counts->size != 0) each(path, tables, *counts);
    };
    bytedist::RunAnalysis(*Tables, scratch, request, observer);
}

void TForm1::CopySummaryClick(QObject* /*Sender*/) {
    const bytedist::TableSet all(bytedist::kAllTables.begin(), bytedist::kAllTables.end());
    std::vector<bytedist::FileReport> reports;
    AnalyseDrawn([&](const std::string& path, const bytedist::PercentTables& tables,
                     const bytedist::FileCounts& counts) {
        reports.push_back(bytedist::MakeFileReport(path, counts, &tables, all, kSummaryTop));
        reports.back().path = bytedist::QuoteName(path);
    });
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(bytedist::SummaryText(reports, {})));
}

void TForm1::SaveTablesClick(QObject* /*Sender*/) {
    const std::optional<QString> chosen = AskTablesPath(this, lastTablesPath_);
    if (!chosen) return;
    lastTablesPath_ = *chosen;
    const QString path = WithExtension(*chosen, QStringLiteral(".csv"));
    const bytedist::TableSet all(bytedist::kAllTables.begin(), bytedist::kAllTables.end());
    bytedist::AtomicFile file(bytedist::FileNameBytes(path));
    file.Write(bytedist::kTableRowsHeader);
    AnalyseDrawn([&](const std::string& name, const bytedist::PercentTables& tables,
                     const bytedist::FileCounts& counts) {
        bytedist::WriteTableRows([&](const std::string& row) { file.Write(row); }, name, counts,
                                 tables, all, std::nullopt);
    });
    file.Commit();
}

void TForm1::SavePngClick(QObject* /*Sender*/) {
    const std::optional<QString> chosen = AskPngPath(this, lastPngPath_);
    if (!chosen) return;
    lastPngPath_ = *chosen;
    if (!Image1->HasPicture()) return;
    WriteWhole(WithExtension(*chosen, QStringLiteral(".png")),
               bytedist::EncodePng(Image1->Picture()));
}

void TForm1::ExactSharesClick(QObject* Sender) { StartRun(Sender); }

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched != Image1) return QWidget::eventFilter(watched, event);
    bool handled = false;
    bytedist::Guarded([&] {
        switch (event->type()) {
            case QEvent::MouseMove:
                Image1MouseMove(Image1, static_cast<QMouseEvent*>(event)->position().toPoint());
                break;
            case QEvent::Leave:
                Image1MouseLeave(Image1);
                break;
            case QEvent::ContextMenu:
                Image1ContextPopup(Image1, static_cast<QContextMenuEvent*>(event)->pos());
                handled = true;
                break;
            default:
                break;
        }
    });
    return handled;
}

void TForm1::StartRun(QObject* Sender) {
    if (Form1 == nullptr || Form2 == nullptr) return;
    // Each run is guarded on its own: a failing run shows its error and leaves the rest of the
    // event (the other run of a resize, the new layout) to go on.
    bytedist::Guarded([&] {
        if (OnRunStarting) OnRunStarting(Image1->size());
        Form2->Button1Click(Sender);
    });
}

void TForm1::resizeEvent(QResizeEvent* event) {
    bytedist::Guarded([&] {
        // Qt also reports the size on first showing, with no old size; that is no change of
        // size, and the first showing makes its own run.
        const bool changed = event->oldSize().isValid() && event->oldSize() != event->size();
        const QSize proposal = PanelSizeFor(event->size());
        int newWidth = proposal.width();
        int newHeight = proposal.height();
        bool permitted = true;
        if (changed) Panel1CanResize(Panel1, newWidth, newHeight, permitted);
        if (size() != event->size()) {
            // An error box shown by that run let a newer size arrive and be laid out already.
            PlacePanel(PanelSizeFor(size()));
        } else if (permitted) {
            PlacePanel(QSize(std::max(0, newWidth), std::max(0, newHeight)));
        }
        if (changed) FormResize(this);
    });
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    bytedist::Guarded([&] {
        if (shownBefore_ || event->spontaneous()) return;
        shownBefore_ = true;
        // Draws the empty diagram at once rather than leaving the panel bare until a first run.
        StartRun(this);
    });
}

void TForm1::PlacePanel(QSize panelSize) {
    Panel1->setGeometry(QRect(QPoint(kPanelLeft, kPanelTop), panelSize));
    PlacePanelChildren();
}

void TForm1::PlacePanelChildren() {
    const int w = Panel1->width();
    const int h = Panel1->height();
    Image1->setGeometry(kImageLeft, kImageTop, Stretch(w, kImageLeft, kImageRight),
                        Stretch(h, kImageTop, kImageBottom));
    Label2->move(kLabelLeft, h - kLabelBottom - Label2->height());
    CGauge1->setGeometry(kGaugeLeft, h - kGaugeBottom - kGaugeHeight,
                         Stretch(w, kGaugeLeft, kGaugeRight), kGaugeHeight);
    ComboBox1->setGeometry(w - kScaleRight - kScaleWidth, h - kScaleBottom - kScaleHeight,
                           kScaleWidth, kScaleHeight);
}
