/*
 * Moves byte spans through raw descriptors until they are done, fail or run dry. Reading and
 * writing each hand a shared loop a step that makes one system call for the bytes still left, and
 * pass its Transfer on. Copying alternates the two and stops at the first errno. Syncing stands
 * apart: for a file its failure is returned, for a folder it is dropped.
 */
#include "base/descriptor_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/unique_fd.h"

namespace bytedist {

namespace {

constexpr std::size_t kCopyChunk = std::size_t{1} << 20;

// Calls step(done) until `size` bytes are moved; step gives what one system call moved.
template <class Step>
Transfer Whole(std::size_t size, bool retryWouldBlock, const Step& step) {
    // A size of 0 makes no system call and counts as complete.
    for (std::size_t done = 0; done < size;) {
        const ssize_t moved = step(done);
        if (moved < 0) {
            // Nothing was moved, so done stays and the same step runs again. A write that meets
            // EAGAIN ends here with that errno instead.
            if (errno == EINTR || (retryWouldBlock && errno == EAGAIN)) continue;
            return {errno, false};
        }
        // Without this stop, a file shorter than size would keep the loop running forever.
        if (moved == 0) return {0, true};
        done += static_cast<std::size_t>(moved);
    }
    return {};
}

}  // namespace

Transfer ReadAll(int fd, void* data, std::size_t size, std::optional<std::uint64_t> offset) {
    char* bytes = static_cast<char*>(data);
    return Whole(size, true, [&](std::size_t done) {
        return offset ? ::pread(fd, bytes + done, size - done, static_cast<off_t>(*offset + done))
                      : ::read(fd, bytes + done, size - done);
    });
}

Transfer WriteAll(int fd, const void* data, std::size_t size, std::optional<std::uint64_t> offset) {
    const char* bytes = static_cast<const char*>(data);
    return Whole(size, false, [&](std::size_t done) {
        return offset ? ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(*offset + done))
                      : ::write(fd, bytes + done, size - done);
    });
}

int CopyContent(int from, off_t size, int to, bool positioned) {
    std::vector<char> chunk(kCopyChunk);
    for (off_t offset = 0; offset < size;) {
        // The last chunk is cut to what is left: 2.5 MiB goes as 1, 1 and 0.5 MiB.
        const auto length = static_cast<std::size_t>(
            std::min<off_t>(size - offset, static_cast<off_t>(chunk.size())));
        // Reading by offset leaves the position of from alone, wherever earlier writes put it.
        const auto at = static_cast<std::uint64_t>(offset);
        // Our own temporary file cannot be shorter than we wrote it.
        if (const int error = ReadAll(from, chunk.data(), length, at).Errno(EIO); error != 0)
            return error;
        const Transfer wrote = positioned ? WriteAll(to, chunk.data(), length, at)
                                          : WriteAll(to, chunk.data(), length);
        if (const int error = wrote.Errno(EIO); error != 0) return error;
        offset += static_cast<off_t>(length);
    }
    return 0;
}

int SyncFile(int fd) {
    int rc = 0;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // A pipe or terminal has nothing to sync.
    return rc == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
}

void SyncDirectory(const std::string& directory) {
    const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.Get());
}

}  // namespace bytedist
