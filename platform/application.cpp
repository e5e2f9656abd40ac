#include "platform/application.h"

#include <QCoreApplication>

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

}  // namespace bytedist
