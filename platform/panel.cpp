#include "platform/panel.h"

#include <QPainter>
#include <QPalette>

#include "platform/guard.h"

namespace bytedist {

Panel::Panel(QWidget* parent) : QFrame(parent), color_(palette().color(QPalette::Window)) {
    setFrameShape(QFrame::NoFrame);
}

void Panel::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void Panel::SetColor(const QColor& color) {
    color_ = color;
    update();
}

void Panel::paintEvent(QPaintEvent* /*event*/) {
    Guarded([&] {
        QPainter painter(this);
        const int w = width();
        const int h = height();
        painter.fillRect(rect(), color_);
        // Raised edge: light along the top and left, shadow along the bottom and right.
        const QColor light = palette().color(QPalette::Light);
        const QColor shadow = palette().color(QPalette::Dark);
        painter.fillRect(0, 0, w, 1, light);
        painter.fillRect(0, 0, 1, h, light);
        painter.fillRect(0, h - 1, w, 1, shadow);
        painter.fillRect(w - 1, 0, 1, h, shadow);
        // The caption in the window-text colour; children such as a picture cover it.
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, caption_);
    });
}

}  // namespace bytedist
