#pragma once
// The main window: the diagram panel with its picture, caption, progress gauge and scale box,
// and the buttons that open the file selection dialog and save the diagram. It owns the
// percentage tables; every event that should change the picture hands over to the dialog's run.

#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/readout.h"
#include "run/result_cache.h"
#include "stats/tables.h"

class QAction;
class QComboBox;
class QEvent;
class QLabel;
class QMenu;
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

    // The image's context menu.
    QMenu* ImageMenu;
    QAction* CopySummaryAction;  // "Копировать сводку"
    QAction* SaveTablesAction;   // "Сохранить таблицы (CSV)…"
    QAction* SavePngAction;      // "Сохранить как PNG…"
    QAction* ExactSharesAction;  // "Точные доли", checkable, off at first

    // What the last run drew, as far as it got: the picture's size and scale, and per drawn file
    // its path and what each pixel column shows of it.
    struct DrawnPicture {
        int width = 0;
        int height = 0;
        int scale = 100;
        std::vector<std::string> paths;
        std::vector<bytedist::DrawnFile> files;
    };
    DrawnPicture Drawn;

    // Asks for the file to save the diagram to, offering the path chosen the time before (empty
    // the first time); nothing when the user cancels. Replaceable, so that no test opens a real
    // modal dialog.
    using SavePathQuery =
        std::function<std::optional<QString>(QWidget* parent, const QString& offered)>;
    SavePathQuery AskSavePath;
    // The same for the tables' CSV and the PNG picture.
    SavePathQuery AskTablesPath;
    SavePathQuery AskPngPath;

    // Called with Image1's size each time a run is about to start.
    std::function<void(QSize imageSize)> OnRunStarting;
    // Called each time a run has drawn a file.
    std::function<void()> OnFileDrawn;

    // The readout of a point of the image, as rich text with every name escaped; empty outside
    // the plot or before the first run.
    QString ReadoutText(QPoint point) const;

    // Event handlers. Each of FormResize, Panel1CanResize and ComboBox1Change starts the dialog's
    // run once both windows exist.
    void FormCreate(QObject* Sender);
    void FormResize(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button1Click(QObject* Sender);
    // Asked before the panel takes a new size; leaves the proposal and the permission as they come.
    void Panel1CanResize(QObject* Sender, int& NewWidth, int& NewHeight, bool& Resize);
    void ComboBox1Change(QObject* Sender);
    // The image: the readout follows the mouse; the right button opens its menu.
    void Image1MouseMove(QObject* Sender, QPoint point);
    void Image1MouseLeave(QObject* Sender);
    void Image1ContextPopup(QObject* Sender, QPoint point);
    // The image menu's entries.
    void CopySummaryClick(QObject* Sender);
    void SaveTablesClick(QObject* Sender);
    void SavePngClick(QObject* Sender);
    // A change of "Точные доли" redraws as a change of scale does.
    void ExactSharesClick(QObject* Sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void StartRun(QObject* Sender);
    // Places the panel for the window's client size and its children for the panel's size.
    void PlacePanel(QSize panelSize);
    void PlacePanelChildren();

    // The drawn files' reports and counts as the command makes them, through the cache.
    void AnalyseDrawn(
        const std::function<void(const std::string& path, const bytedist::PercentTables& tables,
                                 const bytedist::FileCounts& counts)>& each);

    QString lastSavePath_;
    QString lastTablesPath_;
    QString lastPngPath_;
    bool shownBefore_ = false;
};

extern TForm1* Form1;
