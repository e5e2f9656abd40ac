#pragma once
// The window of entropy along the drawn files: their profiles on one offset axis, in the colours
// and with the legend of the profile picture. The profiles are computed off this thread, one
// worker at a time, which stops when the window closes or the block length changes; each file
// is kept as a pyramid of lowest and highest entropies (EntropyPyramid), at most about 16 MiB
// however large it is, so that every zoom redraws from memory without reading the file.

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "session/background_task.h"
#include "stats/entropy_pyramid.h"
#include "ui/window_task.h"

class QCloseEvent;
class QComboBox;
class QEvent;
class QLabel;
class QObject;
class QResizeEvent;
class QRubberBand;

namespace bytedist {

class ImageView;

class ProfileWindow : public QWidget {
    Q_OBJECT
public:
    // The files, in the order of the legend. Nothing is computed before compute().
    explicit ProfileWindow(std::vector<std::string> paths, QWidget* parent = nullptr);
    // Stops the worker and waits for it.
    ~ProfileWindow() override;

    ImageView* plot;
    QComboBox* blockBox;   // the block length, 256 B to 1 MiB in powers of two
    QLabel* stateLabel;    // "Вычисляется…" while the worker works, else empty
    QLabel* readoutLabel;  // what hovering shows

    // A file's profile as the window keeps it.
    struct FileProfile {
        std::string path;
        std::uint64_t length = 0;
        EntropyPyramid pyramid{0};
    };

    // The block length of the profiles shown: the box's once they are computed.
    std::uint32_t blockLength() const { return block_; }
    // The offsets shown, from .. to - 1, and the whole axis (the largest file's length).
    std::uint64_t viewFrom() const { return from_; }
    std::uint64_t viewTo() const { return to_; }
    std::uint64_t axisLength() const { return axis_; }
    bool computing() const { return task_.Busy() && !done_; }
    // The profiles of the last computation that finished; empty before.
    const std::vector<FileProfile>& profiles() const { return profiles_; }
    // How long the last redraw took, from the pyramids to the picture.
    std::chrono::microseconds lastRedrawTime() const { return lastRedraw_; }

    // Starts computing the profiles at the block length of the box, stopping any computation.
    void compute();
    // Shows the offsets from .. to - 1 (clipped to the axis, at least one block).
    void zoomTo(std::uint64_t from, std::uint64_t to);
    // The whole axis again.
    void resetZoom();
    // The readout of a point of the plot; empty outside the plot or before the profiles exist.
    QString readoutText(QPoint point) const;
    // The offset at the left edge of a column of the picture (clipped to the plot).
    std::uint64_t offsetAt(int x) const;

    // A seam for tests: called on the worker's thread after each batch of a file's blocks, with
    // the worker's stop token. Set it before compute().
    std::function<void(const std::stop_token& stop)> batchProfiled;
    // A seam for tests: called on this thread each time a computation ends, stopped or not.
    std::function<void(bool stopped)> computationEnded;

    // Event handlers.
    void onBlockLengthChanged();
    void onPlotMouseMove(QPoint point);
    void onPlotPress(QPoint point);
    void onPlotRelease(QPoint point);
    void onPlotDoubleClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Result;
    static void Work(const std::stop_token& stop, const std::vector<std::string>& paths,
                     std::uint32_t block, const std::function<void(const std::stop_token&)>& hook,
                     Result& result);
    void finished(const std::shared_ptr<Result>& result);
    void redraw();
    void layOut();

    std::vector<std::string> paths_;
    std::vector<std::string> names_;  // as the legend shows them
    std::uint32_t block_ = 1024;      // of profiles_
    std::vector<FileProfile> profiles_;
    std::uint64_t axis_ = 0;
    std::uint64_t from_ = 0, to_ = 0;
    std::optional<int> dragFrom_;
    QRubberBand* band_;
    std::chrono::microseconds lastRedraw_{0};
    bool done_ = true;
    BackgroundTask task_{PostTo(this)};  // last: stopped and joined before the rest goes
};

}  // namespace bytedist
