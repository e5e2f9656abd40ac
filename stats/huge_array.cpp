#include "stats/huge_array.h"

#include <sys/mman.h>

#include <cstring>
#include <new>
#include <utility>

namespace bytedist {

HugeBuffer::HugeBuffer(std::size_t bytes, Pages pages) : bytes_(bytes) {
    if (bytes == 0) return;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // Hints; without them we are only slower, or take more memory where few pages are touched.
    if (pages == Pages::kHuge) {
#ifdef MADV_HUGEPAGE
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
    } else {
#ifdef MADV_NOHUGEPAGE
        madvise(p, bytes, MADV_NOHUGEPAGE);
#endif
    }
    data_ = p;
}

void HugeBuffer::Discard() noexcept {
    // Private anonymous memory reads as zeros after MADV_DONTNEED; should the advice fail, the
    // zeros are written.
    if (data_ != nullptr && madvise(data_, bytes_, MADV_DONTNEED) != 0)
        std::memset(data_, 0, bytes_);
}

HugeBuffer::~HugeBuffer() {
    if (data_ != nullptr) munmap(data_, bytes_);
}

HugeBuffer::HugeBuffer(HugeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

HugeBuffer& HugeBuffer::operator=(HugeBuffer&& other) noexcept {
    if (this != &other) {
        HugeBuffer old(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

}  // namespace bytedist
