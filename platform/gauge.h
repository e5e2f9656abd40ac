#pragma once
// A progress gauge: a horizontal bar in a one-pixel black frame, navy filled from the left over
// a yellow ground in proportion to the percentage done, with "N%" centred over it in inverted
// colours. Repaints are immediate, so the gauge advances on screen while a long computation
// keeps the event loop blocked.

#include <QColor>
#include <QWidget>

class QPaintEvent;

namespace bytedist {

class ProgressGauge : public QWidget {
    Q_OBJECT
public:
    explicit ProgressGauge(QWidget* parent = nullptr);

    int MinValue() const { return min_; }
    int MaxValue() const { return max_; }
    int Progress() const { return progress_; }

    // A new bound repaints. A bound that passes the other one moves it along, and Progress is
    // kept within MinValue to MaxValue.
    void SetMinValue(int value);
    void SetMaxValue(int value);
    // Clamped into MinValue to MaxValue; repaints only when the shown percentage changes.
    void SetProgress(int value);

    // floor(100 * (Progress - MinValue) / (MaxValue - MinValue)), or 0 when the range is empty.
    int PercentDone() const;

    // Paint events handled so far: how often the gauge has actually been drawn.
    int PaintCount() const { return paintCount_; }

    static constexpr QColor kBackColor{255, 255, 0};  // unfilled part
    static constexpr QColor kForeColor{0, 0, 128};    // filled part

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int min_ = 0;
    int max_ = 100;
    int progress_ = 0;
    int paintCount_ = 0;
};

}  // namespace bytedist
