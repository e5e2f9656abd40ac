#pragma once
// Application-wide settings that every window shares: the title shown in error boxes, and the
// interface font.

#include <QFont>
#include <QString>

namespace bytedist {

// The title for an executable path: the file name without its folder and without everything
// from its first "." on; the first character as it stands, every later one in lower case.
// "/usr/bin/TOOLBOX.V2.EXE" gives "Toolbox".
QString ApplicationTitle(const QString& executablePath);

// The title of the running executable; empty before a QCoreApplication exists.
QString ApplicationTitle();

// The font of every window: a sans-serif face 11 pixels high (8 points at 96 pixels per inch),
// whatever the display's default is.
QFont InterfaceFont();

}  // namespace bytedist
