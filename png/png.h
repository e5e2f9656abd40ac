#pragma once
// The diagram as a PNG file, and the choice between PNG and BMP by the output's name.

#include <cstdint>
#include <string>
#include <vector>

#include "diagram/canvas.h"

namespace bytedist {

// The whole PNG file's bytes: 8-bit RGB without alpha, the bitmap's pixels exactly; empty for a
// bitmap of zero width or height. Needs no display and no application object. Throws Exception
// should the encoder fail.
std::vector<std::uint8_t> EncodePng(const TBitmap& bitmap);

// True when the name ends in ".png", in any case ("d.PNG"); every other name, "-" included, is
// written as BMP.
bool NamesPng(const std::string& outputName);

// EncodePng or EncodeBmp, as NamesPng(outputName) says.
std::vector<std::uint8_t> EncodePicture(const TBitmap& bitmap, const std::string& outputName);

}  // namespace bytedist
