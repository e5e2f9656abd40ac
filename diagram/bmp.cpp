#include "diagram/bmp.h"

#include "base/atomic_file.h"

namespace bytedist {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kHeaderSize = kFileHeaderSize + kInfoHeaderSize;
constexpr std::size_t kBytesPerPixel = 4;

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp(const TBitmap& bitmap) {
    const auto width = static_cast<std::size_t>(bitmap.Width());
    const auto height = static_cast<std::size_t>(bitmap.Height());
    if (width == 0 || height == 0) return {};

    // Sides are at most 32767, so even the largest file size fits the 32-bit field.
    const std::size_t rowSize = width * kBytesPerPixel;
    const std::size_t imageSize = rowSize * height;
    std::vector<std::uint8_t> out(kHeaderSize + imageSize);
    std::uint8_t* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    Put32(h + 2, static_cast<std::uint32_t>(out.size()));
    Put16(h + 6, 0);
    Put16(h + 8, 0);
    Put32(h + 10, static_cast<std::uint32_t>(kHeaderSize));
    Put32(h + 14, static_cast<std::uint32_t>(kInfoHeaderSize));
    Put32(h + 18, static_cast<std::uint32_t>(width));
    Put32(h + 22, static_cast<std::uint32_t>(height));  // positive: bottom row first
    Put16(h + 26, 1);                                   // planes
    Put16(h + 28, 32);                                  // bits per pixel
    Put32(h + 30, 0);                                   // uncompressed
    Put32(h + 34, static_cast<std::uint32_t>(imageSize));
    Put32(h + 38, 0);  // horizontal resolution
    Put32(h + 42, 0);  // vertical resolution
    Put32(h + 46, 0);  // colours used
    Put32(h + 50, 0);  // important colours

    std::uint8_t* dst = out.data() + kHeaderSize;
    for (std::size_t row = height; row-- > 0;) {
        const std::uint32_t* src = bitmap.Pixels() + row * width;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t p = src[x];
            dst[0] = static_cast<std::uint8_t>(p);        // blue
            dst[1] = static_cast<std::uint8_t>(p >> 8);   // green
            dst[2] = static_cast<std::uint8_t>(p >> 16);  // red
            dst[3] = 0;
            dst += kBytesPerPixel;
        }
    }
    return out;
}

// The file is written whole beside the target and then put in its place, so a failed write
// leaves an earlier file of that name as it was instead of truncated.
void SaveBitmapToFile(const TBitmap& bitmap, const std::string& path) {
    AtomicFile file(path);
    const std::vector<std::uint8_t> bytes = EncodeBmp(bitmap);
    file.Write(bytes.data(), bytes.size());
    file.Commit();
}

}  // namespace bytedist
