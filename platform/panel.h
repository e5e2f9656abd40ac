#pragma once
// A panel: a filled rectangle with a one-pixel raised edge and a caption at its centre, drawn
// under its children.

#include <QColor>
#include <QFrame>
#include <QString>

class QPaintEvent;

namespace bytedist {

class Panel : public QFrame {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent = nullptr);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QColor color_;
};

}  // namespace bytedist
