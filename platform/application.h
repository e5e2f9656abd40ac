#pragma once
// Application-wide settings that every window shares: the title shown in error boxes, the
// interface font and the icon.

#include <QFont>
#include <QIcon>
#include <QImage>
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

// The program's icon, a small diagram in the diagram's own colours on black, drawn at size x size
// pixels (size >= 1). The desktop's icon files are made from it too.
QImage ApplicationIconImage(int size);

// The sizes at which the icon is drawn for the windows and installed for the desktop.
inline constexpr int kApplicationIconSizes[] = {16, 32, 48, 64, 128, 256};

// The program's icon at every one of kApplicationIconSizes.
QIcon ApplicationIcon();

}  // namespace bytedist
