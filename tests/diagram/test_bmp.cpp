#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/errors.h"
#include "diagram/bmp.h"
#include "diagram/canvas.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace bytedist {
namespace {

using test_support::TempDir;

namespace fs = std::filesystem;

std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

TEST(Bmp, HeaderFor969x449) {
    TBitmap b;
    b.SetSize(969, 449);
    const std::vector<std::uint8_t> file = EncodeBmp(b);
    ASSERT_EQ(file.size(), 54u + 3876u * 449u);
    struct Field {
        std::size_t offset;
        int size;
        std::uint32_t value;
    };
    const Field fields[] = {
        {0, 2, 0x4D42},  // "BM"
        {2, 4, 54 + 3876 * 449},
        {6, 2, 0},
        {8, 2, 0},
        {10, 4, 54},
        {14, 4, 40},
        {18, 4, 969},
        {22, 4, 449},
        {26, 2, 1},
        {28, 2, 32},
        {30, 4, 0},
        {34, 4, 3876 * 449},
        {38, 4, 0},
        {42, 4, 0},
        {46, 4, 0},
        {50, 4, 0},
    };
    for (const Field& f : fields) EXPECT_EQ(Le(file, f.offset, f.size), f.value) << f.offset;
}

// Writes a bitmap of random colours and reads it back as any BMP reader would: from the header's
// offset, bottom row first, blue-green-red-zero.
TEST(Bmp, PixelsRoundTrip) {
    TempDir dir;
    TBitmap b;
    b.SetSize(7, 5);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < b.Data().size(); ++i) b.Pixels()[i] = rng() & 0xFFFFFF;
    const std::string path = dir / "round.bmp";
    SaveBitmapToFile(b, path);
    const std::vector<std::uint8_t> file = ReadFile(path);
    EXPECT_EQ(file, EncodeBmp(b));
    ASSERT_EQ(file.size(), 54u + 7 * 5 * 4);
    const std::uint32_t offset = Le(file, 10, 4);
    const int w = static_cast<int>(Le(file, 18, 4));
    const int h = static_cast<int>(Le(file, 22, 4));
    ASSERT_EQ(w, 7);
    ASSERT_EQ(h, 5);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t at = offset + (static_cast<std::size_t>(h - 1 - y) * w + x) * 4;
            const std::uint32_t rgb = file[at + 2] << 16 | file[at + 1] << 8 | file[at];
            EXPECT_EQ(rgb, b.Pixel(x, y)) << x << "," << y;
            EXPECT_EQ(file[at + 3], 0);
        }
    }
}

TEST(Bmp, ZeroSizeWritesAnEmptyFile) {
    TempDir dir;
    const std::string path = dir / "empty.bmp";
    WriteFile(path, "earlier content");
    for (auto [w, h] : {std::pair{0, 7}, std::pair{5, 0}, std::pair{0, 0}}) {
        TBitmap b;
        b.SetSize(w, h);
        EXPECT_TRUE(EncodeBmp(b).empty());
        SaveBitmapToFile(b, path);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::file_size(path), 0u);
    }
}

// Replacing keeps the earlier file's permission bits; a new file gets 0666 less the umask; a
// symbolic link stays a link and the file it points to is replaced. No temporary file is left.
TEST(Bmp, ReplacesInPlaceOfTheTarget) {
    TempDir dir;
    TBitmap b;
    b.SetSize(3, 2);
    const std::vector<std::uint8_t> expected = EncodeBmp(b);

    const std::string kept = dir / "kept.bmp";
    WriteFile(kept, "earlier");
    fs::permissions(kept, fs::perms(0640));
    SaveBitmapToFile(b, kept);
    EXPECT_EQ(ReadFile(kept), expected);
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0640));

    const mode_t oldMask = ::umask(027);
    const std::string fresh = dir / "fresh.bmp";
    SaveBitmapToFile(b, fresh);
    ::umask(oldMask);
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms(0640));

    const std::string real = dir / "real.bmp";
    const std::string link = dir / "link.bmp";
    WriteFile(real, "earlier");
    fs::create_symlink("real.bmp", link);
    SaveBitmapToFile(b, link);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(real), expected);

    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{"fresh.bmp", "kept.bmp", "link.bmp", "real.bmp"}));
}

TEST(Bmp, CannotCreateFile) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    WriteFile(dir / "plain", "x");
    fs::create_symlink("missing/target.bmp", dir / "dangling.bmp");
    fs::create_symlink("loop2.bmp", dir / "loop1.bmp");
    fs::create_symlink("loop1.bmp", dir / "loop2.bmp");
    const std::string paths[] = {
        dir / "missing/x.bmp",  // folder missing
        dir / "folder",         // a folder as target
        dir / "plain/x.bmp",    // the folder is a file
        dir / "dangling.bmp",   // link into a missing folder
        dir / "loop1.bmp",      // links in a loop
        "/dev/null",            // not a regular file: replacing it would destroy it
        "",
    };
    TBitmap b;
    b.SetSize(4, 4);
    for (const std::string& path : paths) {
        EXPECT_EQ(Message([&] { SaveBitmapToFile(b, path); }), "Cannot create file " + path);
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"dangling.bmp", "folder", "loop1.bmp",
                                                     "loop2.bmp", "plain"}));
}

// Refused access: a read-only file, and a new file in a folder that takes none. Checked as an
// unprivileged user, since permission bits do not bind root.
TEST(Bmp, CannotCreateFileWithoutWriteAccess) {
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms(0755));
    const std::string readOnly = dir / "read-only.bmp";
    WriteFile(readOnly, "earlier");
    fs::permissions(readOnly, fs::perms(0444));
    fs::create_directory(dir / "closed");
    fs::permissions(dir / "closed", fs::perms(0555));
    const std::string inClosed = dir / "closed/x.bmp";
    const int result = test_support::RunUnprivileged([&] {
        TBitmap b;
        b.SetSize(4, 4);
        if (Message([&] { SaveBitmapToFile(b, readOnly); }) != "Cannot create file " + readOnly)
            return 1;
        if (Message([&] { SaveBitmapToFile(b, inClosed); }) != "Cannot create file " + inClosed)
            return 2;
        return 0;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(readOnly), (std::vector<std::uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    EXPECT_FALSE(fs::exists(inClosed));
}

// A file that may be written is replaced even where its folder takes no new file, or (in a
// sticky folder such as /tmp) forbids replacing another user's file: the bitmap is copied into
// it, and the folder is left with nothing else.
TEST(Bmp, ReplacesAWritableFileWhereNoNewFileCanBeMade) {
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms(0755));
    fs::create_directory(dir / "closed");
    fs::create_directory(dir / "sticky");
    const std::string inClosed = dir / "closed/diagram.bmp";
    const std::string inSticky = dir / "sticky/diagram.bmp";
    for (const std::string& p : {inClosed, inSticky}) {
        WriteFile(p, "earlier content of the file");
        fs::permissions(p, fs::perms(0666));
    }
    fs::permissions(dir / "closed", fs::perms(0555));
    fs::permissions(dir / "sticky", fs::perms(01777));
    TBitmap b;
    b.SetSize(7, 5);
    b.Pixels()[3] = 0x123456;
    const int result = test_support::RunUnprivileged([&] {
        for (const std::string& p : {inClosed, inSticky})
            if (Message([&] { SaveBitmapToFile(b, p); }) != "(no error)") return 1;
        return 0;
    });
    EXPECT_EQ(result, 0);
    for (const std::string& p : {inClosed, inSticky}) EXPECT_EQ(ReadFile(p), EncodeBmp(b)) << p;
    fs::permissions(dir / "closed", fs::perms(0755));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "closed"), fs::directory_iterator{}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sticky"), fs::directory_iterator{}), 1);
}

// A write that fails (the file size limit stands in for a full disk) reports "Stream write
// error" and leaves the earlier file exactly as it was, with no temporary file behind.
TEST(Bmp, FailedWriteKeepsTheEarlierFile) {
    TempDir dir;
    const std::string path = dir / "diagram.bmp";
    WriteFile(path, "earlier");
    TBitmap b;
    b.SetSize(969, 449);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = Message([&] { SaveBitmapToFile(b, path); });
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(message, "Stream write error");
    EXPECT_EQ(ReadFile(path), (std::vector<std::uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"diagram.bmp"}));
}

}  // namespace
}  // namespace bytedist
