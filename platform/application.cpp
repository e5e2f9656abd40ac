#include "platform/application.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <algorithm>

namespace bytedist {

QString ApplicationTitle(const QString& executablePath) {
    QString name = executablePath.mid(executablePath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.isEmpty()) return name;
    // A character outside the Basic Multilingual Plane takes two UTF-16 units.
    const qsizetype first = name.size() > 1 && name.at(0).isHighSurrogate() ? 2 : 1;
    return name.left(first) + name.mid(first).toLower();
}

QString ApplicationTitle() {
    if (QCoreApplication::instance() == nullptr) return {};
    return ApplicationTitle(QCoreApplication::applicationFilePath());
}

QFont InterfaceFont() {
    QFont font(QStringLiteral("sans-serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QImage ApplicationIconImage(int size) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    // Designed on a grid of 32 x 32 pixels, where it is drawn as it stands; other sizes scale it,
    // and above 32 pixels the line of single bytes is smoothed so that it does not show steps.
    painter.scale(size / 32.0, size / 32.0);
    // The axes are one pixel wide on the 32-pixel grid; scaled down they would be thinner than a
    // pixel and drawn dim, so they keep at least one whole pixel.
    QPen axes(QColor(128, 128, 128), std::max(1, size / 32));
    axes.setCosmetic(true);
    painter.setPen(axes);
    painter.drawLine(3, 2, 3, 28);
    painter.drawLine(3, 28, 29, 28);
    // Bars of triples and pairs, and the line of single bytes over them.
    const int triples[] = {6, 14, 9, 20, 4, 11, 16, 7};
    const int pairs[] = {4, 10, 6, 15, 3, 8, 12, 5};
    for (int i = 0; i < 8; ++i) {
        const int x = 6 + 3 * i;
        painter.fillRect(x, 28 - triples[i], 2, triples[i], QColor(255, 255, 0));
        painter.fillRect(x, 28 - pairs[i], 2, pairs[i], QColor(128, 0, 0));
    }
    painter.setRenderHint(QPainter::Antialiasing, size > 32);
    painter.setPen(QPen(QColor(255, 0, 0), 2));
    const QPoint line[] = {{4, 24}, {9, 14}, {14, 20}, {18, 8}, {23, 22}, {28, 12}};
    painter.drawPolyline(line, 6);
    painter.end();
    return image;
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : kApplicationIconSizes)
        icon.addPixmap(QPixmap::fromImage(ApplicationIconImage(size)));
    return icon;
}

}  // namespace bytedist
