#pragma once
// The main window: the diagram panel with its picture, caption, progress gauge and scale box,
// and the buttons that open the file selection dialog and save the diagram. What it shows and
// does lies in its Session (the files, the tables and cache, the runs, what was drawn): every
// event that should change the picture (the dialog's "Готово", a new scale, a resize, the image
// menu's "Точные доли", files dropped on the window) asks the session, which works off this
// thread, and the window shows what the session tells it.

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "session/session.h"
#include "ui/occurrences_window.h"

class QAction;
class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QEvent;
class QLabel;
class QMenu;
class QObject;
class QPushButton;
class QResizeEvent;
class QShowEvent;
class QUrl;

namespace bytedist {

class FileSelectionDialog;
class ImageView;
class OccurrencesWindow;
class Panel;
class PairMapWindow;
class ProfileWindow;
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
    // While a run reads a file: its name and the bytes read of its size. Hidden otherwise.
    QLabel* progressLabel;
    QPushButton* saveDiagramButton;  // "Сохранить диаграмму"
    // What the window shows and does; its tables are made by onCreated.
    Session& session() { return *session_; }

    // The image's context menu.
    QMenu* imageMenu;
    QAction* copySummaryAction;  // "Копировать сводку"
    QAction* saveTablesAction;   // "Сохранить таблицы (CSV)…"
    QAction* savePngAction;      // "Сохранить как PNG…"
    QAction* exactSharesAction;  // "Точные доли", checkable, off at first
    QAction* profileAction;  // "Энтропия по смещению…", enabled while files are drawn
    // The window the entry opened last, while it is open.
    QPointer<ProfileWindow> profileWindow;
    // Called with each profile window the entry makes, before it computes anything: a seam for
    // tests.
    std::function<void(ProfileWindow& window)> profileWindowMade;
    // "Карта пар…", enabled while files are drawn; the window it opened last, while open; and a
    // seam for tests, called with each such window before it reads anything.
    QAction* pairMapAction;
    QPointer<PairMapWindow> pairMapWindow;
    std::function<void(PairMapWindow& window)> pairMapWindowMade;
    // "Где встречается": per drawn file, the byte, pair and triple of the column where the menu
    // was opened; disabled where the readout shows nothing.
    QMenu* occurrencesMenu;
    // The window an entry of it opened last, while it is open.
    QPointer<OccurrencesWindow> occurrencesWindow;
    // Called with each occurrences window an entry makes, before it searches: a seam for tests.
    std::function<void(OccurrencesWindow& window)> occurrencesWindowMade;

    // Asks for the file to save the diagram to, offering the path chosen the time before (empty
    // the first time); nothing when the user cancels. Replaceable, so that no test opens a real
    // modal dialog.
    using SavePathQuery =
        std::function<std::optional<QString>(QWidget* parent, const QString& offered)>;
    SavePathQuery askSavePath;
    // The same for the tables' CSV and the PNG picture.
    SavePathQuery askTablesPath;
    SavePathQuery askPngPath;

    // Called with the picture's size each time a run is about to start, on this thread, before
    // the run goes to its worker; an error it throws drops the run.
    std::function<void(QSize imageSize)> runStarting;
    // Called each time the running run reports a file drawn.
    std::function<void()> fileDrawn;

    // Whether a run works or waits. runsIdle() says when neither is the case any more.
    bool runBusy() const;
    // Stops the working run and drops the waiting one: nothing of them reaches the screen or
    // the cache, and the gauge keeps the steps it reached. Esc does this while a run works.
    void stopRun();
    // A seam for tests: called on the run's thread after each block of a file is counted.
    void setBlockCounted(
        std::function<void(std::size_t index, std::uint64_t done, const std::stop_token& stop)>
            blockCounted);

    // The dialog whose ticked files the runs draw. Its "Готово" hands them to the session; a new
    // scale, a resize or "Точные доли" draws what it has ticked, unless files were opened. No
    // run starts before it is set, so none starts before both windows exist. The window does not
    // own it.
    void setFileDialog(FileSelectionDialog* dialog);

    // Files opened from outside the dialog (the command line, a drop), in any folders: from now on
    // the runs of a new scale, a resize, the first showing and "Точные доли" draw these instead
    // of the dialog's ticks, until "Готово" hands over the ticked files again. Starts no run.
    void setOpenedFiles(std::vector<std::string> paths);

    // The readout of a point of the image, as rich text with every name escaped; empty outside
    // the plot or before the first run.
    QString readoutText(QPoint point) const;

    // Event handlers. onResized, onPanelAboutToResize, onScaleChanged and onExactSharesToggled
    // each draw the opened or the dialog's ticked files, once the dialog is set.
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
    // Remembers the point, for the entries of "Где встречается".
    void onImageContextMenu(QPoint point);
    // Fills "Где встречается" with the entries of the column at a point of the image.
    void fillOccurrencesMenu(QPoint point);
    // The image menu's entries.
    void onCopySummary();
    void onSaveTables();
    void onSavePng();
    // A change of "Точные доли" redraws as a change of scale does.
    void onExactSharesToggled();
    // Opens a window with the entropy along each drawn file, on one offset axis.
    void onProfileByOffset();
    // Opens a window with the pair map of each drawn file, from the counts the cache keeps.
    void onPairMap();
    // Opens a window with the offsets of the entry of a table that a drawn file shows in the
    // column where the menu was opened.
    void onOccurrences(std::size_t file, Table table);
    // Files dropped on the window: the local ones are opened (setOpenedFiles) and drawn at once.
    // A folder or anything else that is not an ordinary file stays in the list and is skipped by
    // the runs, as a file that is missing is; links to other machines are left out.
    void onFilesDropped(const QList<QUrl>& urls);

signals:
    // No run works and none waits.
    void runsIdle();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The picture a run draws now: the image's size, the scale box's scale, "Точные доли".
    PictureRequest pictureRequest() const;
    // What the session reports, on this thread. Those that change what the gauge and the label
    // show are not const: const would only hide that behind their pointers.
    void onRunStarting();
    void onRunBegun(std::size_t count);  // NOLINT(readability-make-member-function-const)
    // NOLINTNEXTLINE(readability-make-member-function-const)
    void onRunReading(const std::string& path, std::uint64_t done, std::uint64_t total);
    void onRunDrawn(std::size_t index);  // NOLINT(readability-make-member-function-const)
    void onPictureReady(std::unique_ptr<TBitmap> picture);
    void onRunsIdle();
    // Installs or removes the input filter that Esc and the dialog's stillness need while busy.
    void followBusy();
    // Draws the opened files (setOpenedFiles), or else the dialog's ticked files, once the dialog
    // is set. Each call is guarded on its own: a failing run shows its error and leaves the rest
    // of the event (the other run of a resize, the new layout) to go on.
    void redraw();

    // Places the panel for the window's client size and its children for the panel's size.
    void placePanel(QSize panelSize);
    // Moves the panel's children: const would only hide that behind their pointers.
    void placePanelChildren();  // NOLINT(readability-make-member-function-const)

    QPointer<FileSelectionDialog> fileDialog_;
    // The same dialog as a widget, for the run's input filter: it sees the dialog's own events
    // while the dialog is destroyed, when it is a widget no more than a FileSelectionDialog.
    QPointer<QWidget> fileDialogWidget_;
    QString lastSavePath_;
    QString lastTablesPath_;
    QString lastPngPath_;
    QPoint menuPoint_;  // where the image's menu was opened last
    bool shownBefore_ = false;
    QObject* runInput_ = nullptr;  // the input filter, on the application while busy
    bool filtering_ = false;
    // Last: its run stops and its thread is joined before the widgets go.
    std::unique_ptr<Session> session_;
};

}  // namespace bytedist
