#pragma once
// What the fuzz targets share: a failed check that libFuzzer records as a finding, the literal
// counts of some bytes, and a file in memory for the code that reads files.

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>

namespace bytedist::fuzz {

// Stops the run with the failed property named: libFuzzer keeps the input that made it fail.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void Check(bool holds, const char* what) {
    if (!holds) Fail(what);
}

// How often each byte value, pair and triple of adjacent bytes occurs, by the plain loop over
// the bytes; the key of a pair or triple has its earliest byte highest.
struct LiteralCounts {
    std::array<std::map<std::uint32_t, std::uint64_t>, 3> tables;
};

inline LiteralCounts CountByHand(std::span<const std::uint8_t> bytes) {
    LiteralCounts counts;
    std::uint32_t window = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        window = (window << 8 | bytes[i]) & 0xFFFFFF;
        ++counts.tables[0][window & 0xFF];
        if (i >= 1) ++counts.tables[1][window & 0xFFFF];
        if (i >= 2) ++counts.tables[2][window];
    }
    return counts;
}

// An ordinary file in memory, named by a path that open() takes, rewritten for every input: the
// file reading code runs as on a disk file, and nothing is written anywhere.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("bytedist-fuzz", 0)) {
        if (fd_ < 0) Fail("memfd_create");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // The file holds these bytes and nothing else.
    const std::string& Hold(std::span<const std::uint8_t> bytes) {
        if (::ftruncate(fd_, 0) != 0) Fail("ftruncate");
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n <= 0) Fail("pwrite");
            done += static_cast<std::size_t>(n);
        }
        return path_;
    }

private:
    int fd_;
    std::string path_;
};

}  // namespace bytedist::fuzz
