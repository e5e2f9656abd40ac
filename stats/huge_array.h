#pragma once
// Large zero-initialised arrays taken straight from the system, asking for huge pages so that
// random access over 64 MiB does not miss the TLB on every touch.

#include <cstddef>
#include <span>

namespace bytedist {

class HugeBuffer {
public:
    HugeBuffer() = default;
    // Zero-filled; throws std::bad_alloc when the system has no memory for it.
    explicit HugeBuffer(std::size_t bytes);
    ~HugeBuffer();
    HugeBuffer(HugeBuffer&& other) noexcept;
    HugeBuffer& operator=(HugeBuffer&& other) noexcept;
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;

    void* Data() const { return data_; }
    std::size_t Bytes() const { return bytes_; }

private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

template <class T>
class HugeArray {
public:
    HugeArray() = default;
    explicit HugeArray(std::size_t count) : buffer_(count * sizeof(T)), count_(count) {}
    T* data() const { return static_cast<T*>(buffer_.Data()); }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) const { return data()[i]; }
    std::span<T> span() const { return {data(), count_}; }

private:
    HugeBuffer buffer_;
    std::size_t count_ = 0;
};

}  // namespace bytedist
