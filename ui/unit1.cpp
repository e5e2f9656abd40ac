#include "ui/unit1.h"

#include <QColor>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>

#include "diagram/bmp.h"
#include "platform/application.h"
#include "platform/filename.h"
#include "platform/gauge.h"
#include "platform/guard.h"
#include "platform/image.h"
#include "platform/panel.h"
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

std::optional<QString> AskWithFileDialog(QWidget* parent, const QString& offered) {
    // No filter and no default suffix: the handler appends ".bmp" itself, and an existing file
    // is replaced without a question.
    const QString chosen = QFileDialog::getSaveFileName(parent, QString(), offered, QString(),
                                                        nullptr, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), AskSavePath(AskWithFileDialog) {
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
