// Renders the program's icon for the desktop: render_icon DIR ID writes the hicolor theme's files
// DIR/<N>x<N>/apps/ID.png at every size of kApplicationIconSizes. Runs at build time, so the
// installed icon is the windows' icon and no binary lives in the tree. It paints on images only,
// which needs no display and no platform plugin.

#include <QCoreApplication>
#include <QDir>
#include <QImageWriter>
#include <QString>
#include <cstdio>

#include "platform/application.h"

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: render_icon DIR ID\n", stderr);
        return 2;
    }
    for (const int size : bytedist::kApplicationIconSizes) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(arguments[1]).arg(size);
        const QString path = QStringLiteral("%1/%2.png").arg(folder, arguments[2]);
        QImageWriter writer(path, "png");
        if (!QDir().mkpath(folder) || !writer.write(bytedist::ApplicationIconImage(size))) {
            std::fprintf(stderr, "render_icon: %s: %s\n", qPrintable(path),
                         qPrintable(writer.errorString()));
            return 1;
        }
    }
    return 0;
}
