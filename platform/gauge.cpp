#include "platform/gauge.h"

#include <QFont>
#include <QPainter>
#include <algorithm>
#include <cstdint>

#include "platform/guard.h"

namespace bytedist {

ProgressGauge::ProgressGauge(QWidget* parent) : QWidget(parent) {}

void ProgressGauge::SetMinValue(int value) {
    if (value == min_) return;
    min_ = value;
    max_ = std::max(max_, min_);
    progress_ = std::clamp(progress_, min_, max_);
    repaint();
}

void ProgressGauge::SetMaxValue(int value) {
    if (value == max_) return;
    max_ = value;
    min_ = std::min(min_, max_);
    progress_ = std::clamp(progress_, min_, max_);
    repaint();
}

void ProgressGauge::SetProgress(int value) {
    const int before = PercentDone();
    progress_ = std::clamp(value, min_, max_);
    if (PercentDone() != before) repaint();
}

int ProgressGauge::PercentDone() const {
    // 64-bit, since the distances of two ints can exceed int's range.
    const std::int64_t range = std::int64_t{max_} - min_;
    if (range <= 0) return 0;
    const std::int64_t done = std::int64_t{progress_} - min_;
    return static_cast<int>(done * 100 / range);  // done >= 0, so this is the floor
}

void ProgressGauge::paintEvent(QPaintEvent* /*event*/) {
    Guarded([&] {
        ++paintCount_;
        if (width() <= 0 || height() <= 0) return;
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        const QRect inner = rect().adjusted(1, 1, -1, -1);
        if (inner.isEmpty()) return;
        const int percent = PercentDone();
        painter.fillRect(inner, kBackColor);
        const int filled = static_cast<int>(std::int64_t{inner.width()} * percent / 100);
        painter.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), kForeColor);
        // XOR with white inverts every channel: blue over yellow, pale yellow over navy. Smoothed
        // edges would be inverted too and turn into noise, so the text is drawn unsmoothed.
        QFont textFont = font();
        textFont.setStyleStrategy(QFont::NoAntialias);
        painter.setFont(textFont);
        painter.setPen(Qt::white);
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.drawText(inner, Qt::AlignCenter, QStringLiteral("%1%").arg(percent));
    });
}

}  // namespace bytedist
