#include "png/png.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <string_view>

#include "base/errors.h"
#include "diagram/bmp.h"

namespace bytedist {

std::vector<std::uint8_t> EncodePng(const TBitmap& bitmap) {
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    if (width <= 0 || height <= 0) return {};
    // The bitmap's rows are 0x00RRGGBB words without padding, which QImage::Format_RGB32 reads
    // as they stand (it ignores the top byte); the image only borrows them.
    QImage image(reinterpret_cast<const uchar*>(bitmap.Pixels()), width, height,
                 static_cast<qsizetype>(width) * 4, QImage::Format_RGB32);
    // The resolution the layout is designed at, 96 pixels per inch. Left to itself, QImage takes
    // the screen's, or a fallback where there is no application, and the same picture would give
    // different files from the window and from the command.
    constexpr int kDotsPerMeter = 3780;
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Qt's own PNG encoder, built into Qt Gui: no plugin, no display.
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image))
        throw Exception("Cannot encode the diagram as PNG: " + writer.errorString().toStdString());
    return {bytes.cbegin(), bytes.cend()};
}

bool NamesPng(const std::string& outputName) {
    constexpr std::string_view kExtension = ".png";
    if (outputName.size() < kExtension.size()) return false;
    const std::string_view tail =
        std::string_view(outputName).substr(outputName.size() - kExtension.size());
    // ASCII case only, whatever the locale: the name is bytes, and no locale makes "PNG" other
    // than "png".
    return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

std::vector<std::uint8_t> EncodePicture(const TBitmap& bitmap, const std::string& outputName) {
    return NamesPng(outputName) ? EncodePng(bitmap) : EncodeBmp(bitmap);
}

}  // namespace bytedist
