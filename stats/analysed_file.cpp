/*
 * Opens an ordinary file, fixes its length at that moment, and offers reads that either fill the
 * whole buffer or throw. Reads go on from the file position or, through ReadAt, from a given
 * offset. Failures become FileError through CannotOpen and Fail, while a path that names no
 * ordinary file gives nullopt. SharesFor turns the length into the three shares before any byte is
 * read.
 */
#include "stats/analysed_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/descriptor_io.h"
#include "base/errors.h"
#include "base/path_check.h"
#include "stats/share.h"

namespace bytedist {

namespace {

[[noreturn]] void CannotOpen(const std::string& path, int error) {
    const std::string reason = std::strerror(error);
    throw FileError("Cannot open file \"" + path + "\": " + reason, path, FileErrorKind::kOpen,
                    reason, error);
}

}  // namespace

std::optional<AnalysedFile> AnalysedFile::Open(const std::string& path) {
    const PathCheck check = CheckPath(path);
    if (check.kind == PathKind::kFailed) CannotOpen(path, check.error);
    if (check.kind != PathKind::kOrdinaryFile) return std::nullopt;
    // O_NONBLOCK: should the path have become a FIFO since, the open must still not wait.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // gone since the check
        CannotOpen(path, errno);
    }
    // Made before fstat so that Fail can name the path and the descriptor is closed on each way
    // out.
    AnalysedFile file(path, std::move(fd));
    struct stat opened {};
    if (::fstat(file.fd_.Get(), &opened) != 0) file.Fail(errno);
    // Asked again of the descriptor, since the path may have come to name something else after
    // CheckPath; a folder, for one, can be opened read-only.
    if (!S_ISREG(opened.st_mode)) return std::nullopt;
    // Bytes appended later do not change this length.
    file.length_ = static_cast<std::uint64_t>(opened.st_size);
    file.status_ = opened;
    ::posix_fadvise(file.fd_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

OpenedFile AnalysedFile::Note() const {
    OpenedFile opened;
    opened.status = status_;
    ::clock_gettime(CLOCK_REALTIME, &opened.readBegan);
    return opened;
}

void AnalysedFile::Fail(const char* reason, int error) const {
    throw FileError("Cannot read file \"" + path_ + "\": " + reason, path_, FileErrorKind::kRead,
                    reason, error);
}

void AnalysedFile::Fail(int error) const { Fail(std::strerror(error), error); }

void AnalysedFile::Read(std::span<std::uint8_t> buffer, std::optional<std::uint64_t> offset) const {
    const Transfer read = ReadAll(fd_.Get(), buffer.data(), buffer.size(), offset);
    if (read.error != 0) Fail(read.error);
    // An early end has no errno, so the error number stays 0.
    if (read.ended) Fail("the file became shorter while it was read");
}

void AnalysedFile::ReadExactly(std::span<std::uint8_t> buffer) { Read(buffer, std::nullopt); }

bool AnalysedFile::InHole(std::uint64_t offset, std::uint64_t length) const {
    // The next data at or after `offset`; none at all (ENXIO) means a hole up to the end. Only
    // `pread` reads a large file, so that moving the file position here disturbs no read.
    const off_t data = ::lseek(fd_.Get(), static_cast<off_t>(offset), SEEK_DATA);
    // Any error but ENXIO means the file system cannot tell, and the caller has to read the bytes.
    if (data < 0 && errno != ENXIO) return false;
    // For offset 4096 and length 4096, data at 8000 gives false, while data at 8192 lies just past
    // the range and leaves it a hole.
    if (data >= 0 && static_cast<std::uint64_t>(data) < offset + length) return false;
    // ENXIO also comes when the offset is past the end of a file that has shrunk; without this
    // look at the size, the lost bytes would pass for zeros.
    struct stat now {};
    return ::fstat(fd_.Get(), &now) == 0 &&
           static_cast<std::uint64_t>(now.st_size) >= offset + length;
}

void AnalysedFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    Read(buffer, offset);
}

bool AnalysedFile::SizeNotReported() const {
    // The kernel's own file systems: their files are made as they are read.
    constexpr std::array<unsigned long, 7> kMadeWhenRead = {
        PROC_SUPER_MAGIC, SYSFS_MAGIC,        DEBUGFS_MAGIC,      TRACEFS_MAGIC,
        SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC};
    struct statfs fs {};
    return ::fstatfs(fd_.Get(), &fs) == 0 &&
           std::find(kMadeWhenRead.begin(), kMadeWhenRead.end(),
                     static_cast<unsigned long>(fs.f_type)) != kMadeWhenRead.end();
}

Shares SharesFor(std::uint64_t length) {
    // A length of 10 asks for the shares of 10, 9 and 8 positions. The order matters for length 0:
    // s1 raises before length - 1 could wrap round.
    const float s1 = PercentShare(length);
    const float s2 = PercentShare(length - 1);
    const float s3 = PercentShare(length - 2);
    return {s1, s2, s3};
}

Shares SharesFor(const AnalysedFile& file) {
    const std::uint64_t length = file.Length();
    if (length < 3) throw EFileTooShort(file.Path(), length, length == 0 && file.SizeNotReported());
    return SharesFor(length);
}

}  // namespace bytedist
