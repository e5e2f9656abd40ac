#pragma once
// Application-wide settings that every window shares: the title shown in error boxes, the
// interface font and the icon.

#include <QFont>
#include <QIcon>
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

// The program's icon: a small diagram, 32 x 32 pixels in the diagram's own colours.
QIcon ApplicationIcon();

}  // namespace bytedist
