#pragma once
// The main window: the diagram panel with its picture, caption, progress gauge and scale box,
// and the buttons that open the file selection dialog and save the diagram. It owns the
// percentage tables and the run: every event that should change the picture (the dialog's
// "Готово", a new scale, a resize, the image menu's "Точные доли") draws through drawFiles.

#include <QPoint>
#include <QPointer>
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

namespace bytedist {

class FileSelectionDialog;
class ImageView;
class Panel;
class ProgressGauge;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    QPushButton* chooseFilesButton;  // "Выбрать файлы"
    Panel* diagramPanel;
    ImageView* image;
    QLabel* captionLabel;
    QComboBox* scaleBox;  // the scale, "100" down to "1"
    ProgressGauge* gauge;
    QPushButton* saveDiagramButton;  // "Сохранить диаграмму"
    // Null until onCreated, and null when it failed.
    std::unique_ptr<PercentTables> tables;
    // What the runs have read, so that a later run over unchanged files reads none of them.
    ResultCache cache;

    // The image's context menu.
    QMenu* imageMenu;
    QAction* copySummaryAction;  // "Копировать сводку"
    QAction* saveTablesAction;   // "Сохранить таблицы (CSV)…"
    QAction* savePngAction;      // "Сохранить как PNG…"
    QAction* exactSharesAction;  // "Точные доли", checkable, off at first

    // What the last run drew, as far as it got: the picture's size and scale, and per drawn file
    // its path and what each pixel column shows of it.
    struct DrawnPicture {
        int width = 0;
        int height = 0;
        int scale = 100;
        std::vector<std::string> paths;
        std::vector<DrawnFile> files;
    };
    DrawnPicture drawn;

    // Asks for the file to save the diagram to, offering the path chosen the time before (empty
    // the first time); nothing when the user cancels. Replaceable, so that no test opens a real
    // modal dialog.
    using SavePathQuery =
        std::function<std::optional<QString>(QWidget* parent, const QString& offered)>;
    SavePathQuery askSavePath;
    // The same for the tables' CSV and the PNG picture.
    SavePathQuery askTablesPath;
    SavePathQuery askPngPath;

    // Called with the image's size each time a run is about to start.
    std::function<void(QSize imageSize)> runStarting;
    // Called each time a run has drawn a file.
    std::function<void()> fileDrawn;

    // The dialog whose ticked files the runs draw. Its "Готово" hands them to drawFiles; a new
    // scale, a resize or "Точные доли" draws what it has ticked. No run starts before it is set,
    // so none starts before both windows exist. The window does not own it.
    void setFileDialog(FileSelectionDialog* dialog);

    // The readout of a point of the image, as rich text with every name escaped; empty outside
    // the plot or before the first run.
    QString readoutText(QPoint point) const;

    // Event handlers. onResized, onPanelAboutToResize, onScaleChanged and onExactSharesToggled
    // each draw the dialog's ticked files, once the dialog is set.
    void onCreated();
    void onResized();
    void onChooseFiles();  // shows the dialog modally
    void onSaveDiagram();
    // Asked before the panel takes a new size; leaves the proposal and the permission as they come.
    void onPanelAboutToResize(int& newWidth, int& newHeight, bool& permitted);
    void onScaleChanged();
    // The image: the readout follows the mouse; the right button opens its menu.
    void onImageMouseMove(QPoint point) const;
    // A handler of this window like the others, though today it needs nothing of it.
    void onImageMouseLeave();  // NOLINT(readability-convert-member-functions-to-static)
    void onImageContextMenu(QPoint point) const;
    // The image menu's entries.
    void onCopySummary();
    void onSaveTables();
    void onSavePng();
    // A change of "Точные доли" redraws as a change of scale does.
    void onExactSharesToggled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The one place a run starts. Sizes and blackens the picture, draws the files over it in
    // order at the scale box's scale, advancing the gauge per file, and closes the dialog as
    // "Отмена" does (one shown modally is dismissed, a hidden one stays hidden). An error stops
    // the run and propagates, so the dialog stays open; what was drawn until then stays.
    void drawFiles(const std::vector<std::string>& paths);
    // Draws the dialog's ticked files, once the dialog is set. Each call is guarded on its own:
    // a failing run shows its error and leaves the rest of the event (the other run of a resize,
    // the new layout) to go on.
    void redraw();

    // Places the panel for the window's client size and its children for the panel's size.
    void placePanel(QSize panelSize);
    // Moves the panel's children: const would only hide that behind their pointers.
    void placePanelChildren();  // NOLINT(readability-make-member-function-const)

    // The drawn files' reports and counts as the command makes them, through the cache.
    void analyseDrawn(const std::function<void(const std::string& path, const PercentTables& tables,
                                               const FileCounts& counts)>& each);

    QPointer<FileSelectionDialog> fileDialog_;
    QString lastSavePath_;
    QString lastTablesPath_;
    QString lastPngPath_;
    bool shownBefore_ = false;
};

}  // namespace bytedist
