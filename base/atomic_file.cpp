#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/errors.h"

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

// Where a temporary file goes when the target's own folder takes none.
std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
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
    const bool folderTakesFiles = ::stat(directory_.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
                                  MayWrite(directory_, W_OK | X_OK);
    if (folderTakesFiles) {
        std::string pattern = directory_ + "/." + name + ".XXXXXX";
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ >= 0) temporary_ = pattern;
    }
    if (fd_ < 0) {
        // No new file can be made beside the target. A file that exists and may be written is
        // still replaced, by copying into it at the end: the content waits in a temporary file
        // elsewhere until then.
        if (!exists) CannotCreate(path);
        std::string pattern = TemporaryFolder() + "/bytedist-XXXXXX";
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) CannotCreate(path);
        temporary_ = pattern;
        copyInto_ = true;
        buffer_.reserve(kBufferSize);
        return;
    }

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

void AtomicFile::Finish() {
    if (finished_) return;
    if (fd_ < 0) WriteError();
    Flush();
    if (!copyInto_) {
        int rc = 0;
        do {
            rc = ::fsync(fd_);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) WriteError();
    }
    finished_ = true;
}

void AtomicFile::Commit() {
    Finish();
    if (!copyInto_ && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        // A folder where we may make files but not replace another's (a sticky folder such as
        // /tmp): the file itself may still be written.
        if (errno != EPERM && errno != EACCES) WriteError();
        copyInto_ = true;
    }
    if (copyInto_) {
        CopyIntoTarget();
    } else {
        temporary_.clear();
        SyncDirectory(directory_);
    }
    const int fd = std::exchange(fd_, -1);
    // After fsync only a failure other than an interruption (which still closes the file on
    // Linux) can mean lost data.
    if (::close(fd) != 0 && errno != EINTR) WriteError();
}

// Truncates the target and copies the temporary file into it. Should that fail, the target stays
// as far as it was written, as any file written in place would.
void AtomicFile::CopyIntoTarget() {
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } const target{::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
    const int out = target.fd;
    if (out < 0) WriteError();
    if (::lseek(fd_, 0, SEEK_SET) != 0) WriteError();
    std::vector<char> chunk(kBufferSize);
    for (;;) {
        const ssize_t got = ::read(fd_, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) WriteError();
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = ::write(out, chunk.data() + done, static_cast<std::size_t>(got - done));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) WriteError();
            done += wrote;
        }
    }
    if (::fsync(out) != 0) WriteError();
}

}  // namespace bytedist
