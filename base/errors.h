#pragma once
// Error classes of the application. Every failure that reaches the user is one of these; the
// event guard shows its message in the error box and the event loop goes on.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace bytedist {

// An error with one message (UTF-8). The error box shows the message as it stands, adding a
// full stop where the message ends in a character above '.'.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// What a file operation was doing when it failed.
enum class FileErrorKind {
    kOpen,    // opening a file to read it
    kRead,    // reading an opened file through
    kCreate,  // creating or replacing an output
    kWrite,   // writing an output or putting it in place
};

// The words the command puts between a file's name and the reason: "cannot open file",
// "cannot read file", "cannot create file", "write error".
const char* FileErrorText(FileErrorKind kind);

// A file operation that failed. Message() is the text the window shows; the command line says
// "<path>: <what>: <reason>" instead, so that the file is named once and the system's reason
// is never lost.
class FileError : public Exception {
public:
    FileError(const std::string& message, std::string path, FileErrorKind kind, std::string reason,
              int error = 0)
        : Exception(message),
          path_(std::move(path)),
          kind_(kind),
          reason_(std::move(reason)),
          error_(error) {}
    const std::string& Path() const { return path_; }
    FileErrorKind Kind() const { return kind_; }
    // The kind in words (see FileErrorText).
    std::string What() const { return FileErrorText(kind_); }
    const std::string& Reason() const { return reason_; }
    // The system's error number behind the reason; 0 when the reason is ours ("the file became
    // shorter while it was read").
    int Error() const { return error_; }

private:
    std::string path_;
    FileErrorKind kind_;
    std::string reason_;  // the system's reason, or ours where the system gives none
    int error_;
};

// Division of a finite non-zero number by zero. Raised by a check before the division, so the
// faulting operation stores nothing and the floating-point state stays clean.
class EZeroDivide : public Exception {
public:
    EZeroDivide() : Exception("Floating point division by zero") {}
};

// A file too short to analyse: the shares of all three tables are taken before any byte is read,
// and a file of fewer than 3 bytes (by the size it reports) has no triple to take a share of. The
// window shows what any division by zero shows; the command and the Python module say why.
class EFileTooShort : public EZeroDivide {
public:
    // sizeNotReported: the file lies where files report size 0 whatever they hold (/proc, /sys).
    EFileTooShort(std::string path, std::uint64_t size, bool sizeNotReported)
        : path_(std::move(path)), size_(size), sizeNotReported_(sizeNotReported) {}
    const std::string& Path() const { return path_; }
    std::uint64_t Size() const { return size_; }
    // What the command says after the file's name: "too short: 2 bytes, a triple needs 3".
    std::string Reason() const;

private:
    std::string path_;
    std::uint64_t size_;
    bool sizeNotReported_;
};

// A foreign error that is not one of ours, such as a failed allocation (code 0EEFFACE).
class EExternalException : public Exception {
public:
    explicit EExternalException(std::uint32_t code);
    std::uint32_t Code() const { return code_; }

private:
    std::uint32_t code_;
};

// Code with which a failed allocation is reported.
inline constexpr std::uint32_t kAllocationFailureCode = 0x0EEFFACE;

}  // namespace bytedist
