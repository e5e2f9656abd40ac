#include "diagram/bmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/errors.h"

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
    const std::size_t width = static_cast<std::size_t>(bitmap.Width());
    const std::size_t height = static_cast<std::size_t>(bitmap.Height());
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
    Put16(h + 26, 1);                                     // planes
    Put16(h + 28, 32);                                    // bits per pixel
    Put32(h + 30, 0);                                     // uncompressed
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

namespace {

[[noreturn]] void ThrowCannotCreate(const std::string& path) {
    throw Exception("Cannot create file " + path);
}

[[noreturn]] void ThrowWriteError() { throw Exception("Stream write error"); }

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name that opening path for writing would create or replace: symbolic links followed to
// their final target, which need not exist. Nothing when the links form a loop.
std::optional<std::string> FinalTarget(std::string path) {
    constexpr int kMaxLinks = 40;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 256, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return path;
        if (static_cast<std::size_t>(length) == target.size()) return std::nullopt;  // grew
        target.resize(static_cast<std::size_t>(length));
        path = !target.empty() && target[0] == '/' ? target : DirectoryOf(path) + "/" + target;
    }
    return std::nullopt;
}

bool MayWrite(const std::string& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// The process's file mode creation mask, read without changing it.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            std::istringstream value(line.substr(6));
            unsigned mask = 0;
            if (value >> std::oct >> mask) return static_cast<mode_t>(mask & 0777);
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A temporary file beside the target, removed again unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& directory, const std::string& name)
        : path_(directory + "/." + name + ".XXXXXX") {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) path_.clear();
    }
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool Created() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    void WriteAll(const std::uint8_t* data, std::size_t size) {
        constexpr std::size_t kChunk = std::size_t{1} << 30;
        while (size > 0) {
            const ssize_t written = ::write(fd_, data, std::min(size, kChunk));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) ThrowWriteError();
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    // Makes the content durable, closes the file and renames it to target.
    void CommitAs(const std::string& target) {
        int rc;
        do {
            rc = ::fsync(fd_);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) ThrowWriteError();
        const int fd = fd_;
        fd_ = -1;
        // After fsync only a failure other than an interruption (which still closes the file
        // on Linux) can mean lost data.
        if (::close(fd) != 0 && errno != EINTR) ThrowWriteError();
        if (::rename(path_.c_str(), target.c_str()) != 0) ThrowWriteError();
        path_.clear();
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Best effort: makes the rename itself durable.
void SyncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// The file is written whole to a temporary file in the target's folder and then renamed over the
// target, so a failed write leaves an earlier file of that name as it was instead of truncated.
void SaveBitmapToFile(const TBitmap& bitmap, const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) ThrowCannotCreate(path);
    const std::optional<std::string> target = FinalTarget(path);
    if (!target) ThrowCannotCreate(path);
    const std::string directory = DirectoryOf(*target);
    const std::string name = NameOf(*target);
    if (name.empty() || name == "." || name == "..") ThrowCannotCreate(path);

    struct stat existing {};
    const bool exists = ::stat(target->c_str(), &existing) == 0;
    if (exists) {
        // Only a regular file is replaced: a rename over a device, pipe or folder would destroy
        // it rather than write to it.
        if (!S_ISREG(existing.st_mode) || !MayWrite(*target, W_OK)) ThrowCannotCreate(path);
    } else if (errno != ENOENT) {
        ThrowCannotCreate(path);
    }
    struct stat folder {};
    if (::stat(directory.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        !MayWrite(directory, W_OK | X_OK)) {
        ThrowCannotCreate(path);
    }

    const std::vector<std::uint8_t> bytes = EncodeBmp(bitmap);

    TemporaryFile temp(directory, name);
    if (!temp.Created()) ThrowCannotCreate(path);
    mode_t mode = 0666 & ~CurrentUmask();
    if (exists) {
        mode = existing.st_mode & 0777;
        // Keep the owner of a file that someone else made, where we are allowed to.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            if (::fchown(temp.Fd(), existing.st_uid, existing.st_gid) != 0) {
                // Not permitted: the new file keeps our ownership.
            }
        }
    }
    if (::fchmod(temp.Fd(), mode) != 0) ThrowCannotCreate(path);

    temp.WriteAll(bytes.data(), bytes.size());
    temp.CommitAs(*target);
    SyncDirectory(directory);
}

}  // namespace bytedist
