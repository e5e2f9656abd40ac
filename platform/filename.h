#pragma once
// File names are bytes; Qt shows text. The conversions here lose nothing, so a name that is not
// valid UTF-8 still reaches the file it names after a trip through the windows or the command line.

#include <QString>
#include <string>
#include <string_view>

namespace bytedist {

// Valid UTF-8 decodes as usual; every byte that is not part of a valid sequence becomes the lone
// surrogate U+DC80 + (byte - 0x80), which FileNameBytes turns back into that byte.
QString FileNameText(std::string_view bytes);
std::string FileNameBytes(const QString& text);

// The process's current folder, read as bytes.
QString CurrentFolder();

}  // namespace bytedist
