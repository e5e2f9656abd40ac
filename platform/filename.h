#pragma once
// File names between their bytes and QString, for the windows and the headless command: the
// lossless conversions of base/filename.h in Qt's string type. Needs Qt Core only.

#include <QString>
#include <string>
#include <string_view>

#include "base/filename.h"

namespace bytedist {

// The name's bytes as text (see FileNameText).
// (QString::fromUtf16 would read a leading U+FFFE as a byte-order mark; the units are copied.)
inline QString FileNameQString(std::string_view bytes) {
    const std::u16string text = FileNameText(bytes);
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

// The bytes of a name that FileNameQString made, or of any text (see FileNameBytes).
inline std::string FileNameBytes(const QString& text) {
    return FileNameBytes(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                             static_cast<std::size_t>(text.size())));
}

}  // namespace bytedist
