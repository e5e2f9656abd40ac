#pragma once
// Command-line arguments as QStrings without losing bytes: a file name need not be valid UTF-8.

#include <QString>
#include <string>

namespace bytedist {

// Valid UTF-8 decodes as usual; every byte that is not part of a valid sequence becomes the lone
// surrogate U+DC80 + (byte - 0x80), which EncodeArgument turns back into that byte.
QString DecodeArgument(const std::string& bytes);
std::string EncodeArgument(const QString& text);

}  // namespace bytedist
