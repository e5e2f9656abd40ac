#pragma once
// An image control: shows its picture, a bitmap, unscaled at its top-left corner. Until the
// picture is first asked for it holds none and paints nothing, so its parent shows through.

#include <QWidget>
#include <memory>

#include "diagram/canvas.h"

class QPaintEvent;

class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    ~TImage() override;

    bool HasPicture() const { return picture_ != nullptr; }
    // The picture's bitmap: an empty one is created on the first call, the same one is returned
    // afterwards. Whoever draws on it calls update() when done.
    bytedist::TBitmap& Picture();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<bytedist::TBitmap> picture_;
};
