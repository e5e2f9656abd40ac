#pragma once
// Whole spans moved through a descriptor: the one loop that retries what the system cuts short,
// for reading the analysed files and for writing and copying the outputs.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace bytedist {

// How moving a whole span ended.
struct Transfer {
    int error = 0;       // errno of the failure; 0 when there was none
    bool ended = false;  // the file ended (a read) or took nothing (a write) before the span was
                         // done
    bool Complete() const { return error == 0 && !ended; }
    // 0 when complete, else the failure's errno, or `whenEnded` for a span cut short.
    int Errno(int whenEnded) const { return error != 0 ? error : ended ? whenEnded : 0; }
};

// Reads exactly `size` bytes into data: at the descriptor's position, or from `offset` on
// without moving it (so that several threads may read one descriptor at once). Reads cut short
// and interrupted or would-block reads are retried.
Transfer ReadAll(int fd, void* data, std::size_t size,
                 std::optional<std::uint64_t> offset = std::nullopt);

// Writes all `size` bytes the same way; interrupted writes are retried.
Transfer WriteAll(int fd, const void* data, std::size_t size,
                  std::optional<std::uint64_t> offset = std::nullopt);

// Copies the first size bytes of from into to: at offset 0 of a file (positioned), or at the
// descriptor's own position (a stream). 0, or errno (EIO when from is shorter than size).
int CopyContent(int from, off_t size, int to, bool positioned);

// fsync, retried when interrupted; 0 for descriptors with nothing to sync (a pipe, a terminal),
// else errno.
int SyncFile(int fd);

// Best effort: makes a rename in the folder itself durable.
void SyncDirectory(const std::string& directory);

}  // namespace bytedist
