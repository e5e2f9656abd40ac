// PNG output: the bitmap's pixels exactly, chosen by the output's name, and from the command the
// same picture as its BMP.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "diagram/bmp.h"
#include "png/png.h"
#include "tests/support/bytes.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace bytedist {
namespace {

using test_support::RandomBytes;
using test_support::Slurp;
using test_support::TempDir;

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

QImage Decode(const std::string& bytes, const char* format) {
    return QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), format);
}

QImage Decode(const std::vector<std::uint8_t>& bytes, const char* format) {
    return Decode(std::string(bytes.begin(), bytes.end()), format);
}

// Every pixel of the image as 0x00RRGGBB; the image must have no alpha channel.
void ExpectPixels(const QImage& image, const TBitmap& bitmap) {
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(image.width(), bitmap.Width());
    ASSERT_EQ(image.height(), bitmap.Height());
    EXPECT_FALSE(image.hasAlphaChannel());
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            ASSERT_EQ(image.pixel(x, y) & 0xFFFFFFu, bitmap.Pixel(x, y)) << x << "," << y;
}

// Any colour in any place, also with widths whose rows are no multiple of 8 bytes, survives.
TEST(Png, HoldsTheBitmapsPixelsExactly) {
    std::mt19937 rng(12);
    for (const auto& [width, height] : {std::pair{1, 1}, {3, 2}, {17, 5}, {256, 3}}) {
        TBitmap bitmap;
        bitmap.SetSize(width, height);
        std::uint32_t* pixels = bitmap.Pixels();
        for (int i = 0; i < width * height; ++i) pixels[i] = rng() & 0xFFFFFFu;
        pixels[0] = 0xFFFFFF;  // white and black, the extremes of every channel
        pixels[width * height - 1] = 0x000000;

        const std::vector<std::uint8_t> png = EncodePng(bitmap);
        ASSERT_GE(png.size(), 8u);
        EXPECT_EQ(std::string(png.begin(), png.begin() + 8), std::string(kPngSignature, 8));
        ExpectPixels(Decode(png, "PNG"), bitmap);
    }
    TBitmap empty;
    EXPECT_TRUE(EncodePng(empty).empty());
}

TEST(Png, ChosenByTheNameEndingInPngInAnyCase) {
    const struct {
        const char* name;
        bool png;
    } cases[] = {
        {"d.png", true},     {"d.PNG", true},      {"dir/d.pNg", true}, {".png", true},
        {"d.bmp", false},    {"d.png.bmp", false}, {"dpng", false},     {"png", false},
        {"d.png ", false},   {"-", false},         {"", false},         {"/dev/stdout", false},
        {"d.pn\xc7", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NamesPng(c.name), c.png) << c.name;

    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    EXPECT_EQ(EncodePicture(bitmap, "d.BMP"), EncodeBmp(bitmap));
    EXPECT_EQ(EncodePicture(bitmap, "d.Png"), EncodePng(bitmap));
}

int RunCommand(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(BYTEDIST_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, BYTEDIST_EXE, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The command draws one picture and only the encoding differs: the PNG decodes to the BMP's
// pixels, whatever case the extension has.
TEST(Png, TheCommandsPngIsItsBmpPixelForPixel) {
    TempDir dir;
    const std::string input = dir.File("input", RandomBytes(300000, 5, 9));
    for (const char* png : {"d.png", "D.PNG"}) {
        ASSERT_EQ(
            RunCommand({"--scale", "3", "--size", "641x333", "--output", dir / "d.bmp", input}), 0);
        ASSERT_EQ(RunCommand({"--scale", "3", "--size", "641x333", "--output", dir / png, input}),
                  0);
        const std::string pngBytes = Slurp(dir / png);
        ASSERT_EQ(pngBytes.compare(0, 8, kPngSignature, 8), 0) << png;

        const QImage fromBmp = Decode(Slurp(dir / "d.bmp"), "BMP");
        const QImage fromPng = Decode(pngBytes, "PNG");
        ASSERT_FALSE(fromBmp.isNull());
        ASSERT_EQ(fromPng.size(), fromBmp.size());
        EXPECT_FALSE(fromPng.hasAlphaChannel());
        EXPECT_EQ(fromPng.convertToFormat(QImage::Format_RGB32),
                  fromBmp.convertToFormat(QImage::Format_RGB32))
            << png;
    }
}

}  // namespace
}  // namespace bytedist
