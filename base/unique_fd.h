#pragma once
// The one owner of a file descriptor: closes it when it goes, hands it on when moved.

#include <unistd.h>

#include <utility>

namespace bytedist {

class UniqueFd {
public:
    UniqueFd() = default;
    // Takes fd (or nothing, for a negative fd, as a failed open() gives).
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives the descriptor up without closing it.
    int Release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and takes fd. A failed close is not reported: use this
    // for descriptors read from, where nothing can be lost.
    void Reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace bytedist
