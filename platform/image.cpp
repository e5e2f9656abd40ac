#include "platform/image.h"

#include <QImage>
#include <QPainter>
#include <utility>

#include "platform/guard.h"

namespace bytedist {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

ImageView::~ImageView() = default;

TBitmap& ImageView::Picture() {
    if (!picture_) picture_ = std::make_unique<TBitmap>();
    return *picture_;
}

void ImageView::SetPicture(std::unique_ptr<TBitmap> picture) {
    picture_ = std::move(picture);
    update();
}

void ImageView::paintEvent(QPaintEvent* /*event*/) {
    Guarded([&] {
        if (!picture_ || picture_->Width() <= 0 || picture_->Height() <= 0) return;
        const TBitmap& bitmap = *picture_;
        // The bitmap's pixels are 0x00RRGGBB words, which Format_RGB32 reads as they are; the
        // QImage only borrows them for this paint.
        const QImage view(reinterpret_cast<const uchar*>(bitmap.Pixels()), bitmap.Width(),
                          bitmap.Height(), static_cast<qsizetype>(bitmap.Width()) * 4,
                          QImage::Format_RGB32);
        QPainter painter(this);
        painter.drawImage(0, 0, view);
    });
}

}  // namespace bytedist
