#pragma once
// The window of pair maps: one tab per drawn file with the map of its pairs, all on the scale of
// the largest count among them, and with exactly two files a tab of the difference of their
// shares. Hovering over a map shows the pair, its count and its exact share. The counts come from
// what the main window keeps; a file it does not keep is read off this thread.

#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/background_task.h"
#include "stats/counts.h"
#include "ui/window_task.h"

class QEvent;
class QLabel;
class QObject;
class QTabWidget;

namespace bytedist {

class ImageView;

class PairMapWindow : public QWidget {
    Q_OBJECT
public:
    // A drawn file: its path and its counts where they are kept (null: read them).
    struct Source {
        std::string path;
        std::shared_ptr<const FileCounts> counts;
    };
    // The files in the order drawn. Nothing is read before start().
    explicit PairMapWindow(std::vector<Source> files, QWidget* parent = nullptr);
    // Stops the reading and waits for it.
    ~PairMapWindow() override;

    QTabWidget* tabs;      // a map per file, then the difference; empty until the counts are there
    QLabel* stateLabel;    // "Читается…" while files are read, a file's error, else empty
    QLabel* readoutLabel;  // what hovering shows

    // The pixels a side of each pair's cell in the maps.
    static constexpr int kCell = 2;

    // Reads the files whose counts were not given (off this thread), then shows the maps.
    void start();
    // Whether the maps are shown.
    bool ready() const { return ready_; }
    // The map of a tab, as shown.
    ImageView* mapView(int tab) const;
    // Where a map's top-left corner lies in its view.
    QPoint mapOrigin() const { return {mapLeft_, mapTop_}; }
    // The pair under a point of a map (first byte, second byte); nothing outside the map.
    std::optional<std::pair<int, int>> pairAt(QPoint point) const;
    // What hovering over pair (first, second) in tab `tab` shows; empty before the maps are shown
    // or for a tab that does not exist.
    QString readoutText(int tab, int first, int second) const;

    // A seam for tests: called on this thread once the maps are shown, or reading failed.
    std::function<void()> mapsShown;

    // Changes what the readout shows: const would only hide that behind its pointer.
    void onMapMouseMove(int tab, QPoint point);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Result;
    static void Read(const std::stop_token& stop, std::vector<Source>& files, Result& result);
    void showMaps(std::vector<Source> files);
    QString fileReadout(std::size_t file, std::uint32_t pair) const;
    QString differenceReadout(std::uint32_t pair) const;

    std::vector<Source> files_;
    std::vector<std::string> names_;  // as the tabs show them
    std::vector<std::vector<std::uint64_t>> pairs_;
    std::vector<std::uint64_t> positions_;
    std::vector<ImageView*> views_;
    int mapLeft_ = 0, mapTop_ = 0;
    bool ready_ = false;
    BackgroundTask task_{PostTo(this)};  // last: stopped and joined before the rest goes
};

}  // namespace bytedist
