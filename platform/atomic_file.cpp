#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/errors.h"

namespace bytedist {

namespace {
constexpr std::size_t kBufferSize = std::size_t{1} << 20;

[[noreturn]] void CannotCreate(const std::string& path) { throw Exception("Cannot create file " + path); }
[[noreturn]] void WriteError() { throw Exception("Stream write error"); }

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file that a path finally names: links followed as far as they lead.
std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length <= 0) return current;
        target.resize(static_cast<std::size_t>(length));
        current = target.front() == '/' ? target : FolderOf(current) + "/" + target;
    }
    return current;
}
}  // namespace

AtomicFile::AtomicFile(const std::string& path) : target_(ResolveLinks(path)) {
    struct stat existing {};
    if (::stat(target_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode) || ::access(target_.c_str(), W_OK) != 0) CannotCreate(path);
        mode_ = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode_ = 0666 & ~mask;
    }
    std::string pattern = FolderOf(target_) + "/.bytedist-XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) CannotCreate(path);
    temporary_ = pattern;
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
        if (wrote < 0) {
            if (errno == EINTR) continue;
            WriteError();
        }
        done += static_cast<std::size_t>(wrote);
    }
    buffer_.clear();
}

void AtomicFile::Write(const void* data, std::size_t size) {
    if (fd_ < 0) WriteError();
    const char* bytes = static_cast<const char*>(data);
    if (buffer_.size() + size > kBufferSize) Flush();
    if (size >= kBufferSize) {
        buffer_.assign(bytes, size);
        Flush();
    } else {
        buffer_.append(bytes, size);
    }
}

void AtomicFile::Commit() {
    if (fd_ < 0) WriteError();
    Flush();
    if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0 || ::fsync(fd_) != 0) WriteError();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) WriteError();
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) WriteError();
    temporary_.clear();
}

}  // namespace bytedist
