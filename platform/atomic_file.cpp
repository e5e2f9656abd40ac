#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/errors.h"

namespace bytedist {

namespace {
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

[[noreturn]] void CannotCreate(const std::string& path) { throw Exception("Cannot create file " + path); }
[[noreturn]] void WriteError() { throw Exception("Stream write error"); }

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

// Best effort: makes the rename itself durable.
void SyncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}
}  // namespace

AtomicFile::AtomicFile(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) CannotCreate(path);
    const std::optional<std::string> target = FinalTarget(path);
    if (!target) CannotCreate(path);
    target_ = *target;
    directory_ = DirectoryOf(target_);
    const std::string name = NameOf(target_);
    if (name.empty() || name == "." || name == "..") CannotCreate(path);

    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists) {
        // Only an ordinary file is replaced: a rename over a device, pipe or folder would destroy
        // it rather than write to it.
        if (!S_ISREG(existing.st_mode) || !MayWrite(target_, W_OK)) CannotCreate(path);
    } else if (errno != ENOENT) {
        CannotCreate(path);
    }
    struct stat folder {};
    if (::stat(directory_.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        !MayWrite(directory_, W_OK | X_OK))
        CannotCreate(path);

    std::string pattern = directory_ + "/." + name + ".XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) CannotCreate(path);
    temporary_ = pattern;

    mode_t mode = 0666 & ~CurrentUmask();
    if (exists) {
        mode = existing.st_mode & 0777;
        // Keep the owner of a file that someone else made, where we are allowed to; where not,
        // the new file keeps ours.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
            [[maybe_unused]] const int ignored = ::fchown(fd_, existing.st_uid, existing.st_gid);
    }
    if (::fchmod(fd_, mode) != 0) CannotCreate(path);
    buffer_.reserve(kBufferSize);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void AtomicFile::Flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) WriteError();
        done += static_cast<std::size_t>(wrote);
    }
    buffer_.clear();
}

void AtomicFile::Write(const void* data, std::size_t size) {
    if (fd_ < 0) WriteError();
    const char* bytes = static_cast<const char*>(data);
    if (buffer_.size() + size > kBufferSize) Flush();
    buffer_.append(bytes, size);
    if (buffer_.size() >= kBufferSize) Flush();
}

void AtomicFile::Commit() {
    if (fd_ < 0) WriteError();
    Flush();
    int rc = 0;
    do {
        rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) WriteError();
    const int fd = fd_;
    fd_ = -1;
    // After fsync only a failure other than an interruption (which still closes the file on
    // Linux) can mean lost data.
    if (::close(fd) != 0 && errno != EINTR) WriteError();
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) WriteError();
    temporary_.clear();
    SyncDirectory(directory_);
}

}  // namespace bytedist
