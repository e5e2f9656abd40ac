#pragma once
// The main window: the diagram panel with its picture, caption, progress gauge and scale box,
// and the buttons that open the file selection dialog and save the diagram. It owns the
// percentage tables; every event that should change the picture hands over to the dialog's run.

#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "run/result_cache.h"
#include "stats/tables.h"

class QComboBox;
class QLabel;
class QObject;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class TCGauge;
class TImage;
class TPanel;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* Button2;  // "Выбрать файлы"
    TPanel* Panel1;
    TImage* Image1;
    QLabel* Label2;
    QComboBox* ComboBox1;  // the scale, "100" down to "1"
    TCGauge* CGauge1;
    QPushButton* Button1;  // "Сохранить диаграмму"
    // Null until FormCreate, and null when it failed.
    std::unique_ptr<bytedist::PercentTables> Tables;
    // What the runs have read, so that a later run over unchanged files reads none of them.
    bytedist::ResultCache Cache;

    // Asks for the file to save the diagram to, offering the path chosen the time before (empty
    // the first time); nothing when the user cancels. Replaceable, so that no test opens a real
    // modal dialog.
    using SavePathQuery =
        std::function<std::optional<QString>(QWidget* parent, const QString& offered)>;
    SavePathQuery AskSavePath;

    // Called with Image1's size each time a run is about to start.
    std::function<void(QSize imageSize)> OnRunStarting;

    // Event handlers. Each of FormResize, Panel1CanResize and ComboBox1Change starts the dialog's
    // run once both windows exist.
    void FormCreate(QObject* Sender);
    void FormResize(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button1Click(QObject* Sender);
    // Asked before the panel takes a new size; leaves the proposal and the permission as they come.
    void Panel1CanResize(QObject* Sender, int& NewWidth, int& NewHeight, bool& Resize);
    void ComboBox1Change(QObject* Sender);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void StartRun(QObject* Sender);
    // Places the panel for the window's client size and its children for the panel's size.
    void PlacePanel(QSize panelSize);
    void PlacePanelChildren();

    QString lastSavePath_;
    bool shownBefore_ = false;
};

extern TForm1* Form1;
