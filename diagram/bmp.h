#pragma once
// The diagram as a Windows bitmap file: 14 + 40 header bytes, 32 bits per pixel, bottom row first.

#include <cstdint>
#include <string>
#include <vector>

#include "diagram/canvas.h"

namespace bytedist {

// The whole file's bytes; empty for a bitmap of zero width or height.
std::vector<std::uint8_t> EncodeBmp(const TBitmap& bitmap);

// Writes EncodeBmp(bitmap) to path (bytes of the file name, as the system takes them), replacing
// an existing file only once everything has been written. Throws Exception
// "Cannot create file <path>" when the file cannot be created or replaced, "Stream write error"
// when writing fails; an earlier file of that name then stays as it was.
void SaveBitmapToFile(const TBitmap& bitmap, const std::string& path);

}  // namespace bytedist
