#pragma once
// An image control: shows its picture, a bitmap, unscaled at its top-left corner. Until the
// picture is first asked for it holds none and paints nothing, so its parent shows through.

#include <QWidget>
#include <memory>

#include "diagram/canvas.h"

class QPaintEvent;

namespace bytedist {

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    bool HasPicture() const { return picture_ != nullptr; }
    // The picture's bitmap: an empty one is created on the first call, the same one is returned
    // afterwards. Whoever draws on it calls update() when done.
    TBitmap& Picture();
    // Shows another picture in place of the one held; null holds none.
    void SetPicture(std::unique_ptr<TBitmap> picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<TBitmap> picture_;
};

}  // namespace bytedist
