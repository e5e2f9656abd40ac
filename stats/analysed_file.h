#pragma once
// The file being analysed: an ordinary file, open for reading, with the length it had when
// opened; and the shares its length gives.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/unique_fd.h"

namespace bytedist {

// Called now and then while a file is read: bytes read so far, and the file's length.
using ReadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Sees the bytes of a file as they are read, all of them, each piece with the offset of its first
// byte, not necessarily on the caller's thread.
struct ByteTap {
    std::function<void(std::uint64_t offset, std::span<const std::uint8_t> bytes)> see;
    // Whether the pieces must come in file order, one after the other; otherwise they may come in
    // any order and from several threads at once.
    bool inOrder = true;

    explicit operator bool() const { return static_cast<bool>(see); }
    void operator()(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
        see(offset, bytes);
    }
};

// Thrown by an analysis whose stop token asked it to stop while it read or counted the file: the
// tables are as they were. Not an Exception: a stop is asked for, not a failure to report.
class AnalysisStopped : public std::exception {
public:
    const char* what() const noexcept override { return "the analysis was stopped"; }
};

// What a file was when it was read.
struct OpenedFile {
    struct stat status {};         // fstat of the descriptor that was read
    struct timespec readBegan {};  // CLOCK_REALTIME just before the first byte was read
};

class AnalysedFile {
public:
    // nullopt when the path names nothing or no ordinary file (folder, FIFO, device, socket);
    // FileError "Cannot open file" when it cannot be looked at or opened.
    static std::optional<AnalysedFile> Open(const std::string& path);

    std::uint64_t Length() const { return length_; }
    const std::string& Path() const { return path_; }
    // Whether the file lies on a file system whose files report size 0 whatever they hold.
    bool SizeNotReported() const;
    // The file as it is now: its status when opened, and the time of this call as the time its
    // read began.
    OpenedFile Note() const;

    // Fills the whole buffer with the next bytes; FileError "Cannot read file" when the file
    // cannot be read or ends before its length.
    void ReadExactly(std::span<std::uint8_t> buffer);
    // The same for the bytes from `offset` on, without moving the file position; for several
    // threads at once.
    void ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
    // Whether the `length` bytes from `offset` lie in a hole of a sparse file, which reads as
    // zeros, as the file system tells; false where it cannot tell, and where the file has become
    // shorter than their end (reading them then says so). For any thread.
    bool InHole(std::uint64_t offset, std::uint64_t length) const;

private:
    AnalysedFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    [[noreturn]] void Fail(const char* reason, int error = 0) const;
    [[noreturn]] void Fail(int error) const;
    void Read(std::span<std::uint8_t> buffer, std::optional<std::uint64_t> offset) const;

    std::string path_;
    UniqueFd fd_;
    std::uint64_t length_ = 0;
    struct stat status_ {};
};

// The share of one position in each table of a file of `length` bytes.
struct Shares {
    float s1, s2, s3;
};

// All three shares before any byte is read; a file of 0, 1 or 2 bytes raises EZeroDivide here.
Shares SharesFor(std::uint64_t length);
// The same for a file opened: one too short to give them says why, by its name and size
// (EFileTooShort, an EZeroDivide).
Shares SharesFor(const AnalysedFile& file);

}  // namespace bytedist
