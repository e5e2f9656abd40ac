#pragma once
// Large zero-initialised arrays taken straight from the system, asking for huge pages so that
// random access over 64 MiB does not miss the TLB on every touch.

#include <cstddef>
#include <span>

namespace bytedist {

// Whether the system should back an array with huge pages: for arrays that are touched all over,
// or with small pages, for arrays of which only a few places are ever touched, so that only those
// pages take memory.
enum class Pages { kHuge, kSmall };

class HugeBuffer {
public:
    HugeBuffer() = default;
    // Zero-filled; throws std::bad_alloc when the system has no memory for it.
    explicit HugeBuffer(std::size_t bytes, Pages pages = Pages::kHuge);
    ~HugeBuffer();
    HugeBuffer(HugeBuffer&& other) noexcept;
    HugeBuffer& operator=(HugeBuffer&& other) noexcept;
    HugeBuffer(const HugeBuffer&) = delete;
    HugeBuffer& operator=(const HugeBuffer&) = delete;

    void* Data() { return data_; }
    const void* Data() const { return data_; }
    std::size_t Bytes() const { return bytes_; }
    // Gives the memory back to the system: the buffer reads as zeros again, and takes memory
    // again only where it is written.
    void Discard() noexcept;

private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
};

template <class T>
class HugeArray {
public:
    HugeArray() = default;
    explicit HugeArray(std::size_t count, Pages pages = Pages::kHuge)
        : buffer_(count * sizeof(T), pages), count_(count) {}
    T* data() { return static_cast<T*>(buffer_.Data()); }
    const T* data() const { return static_cast<const T*>(buffer_.Data()); }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    std::span<T> span() { return {data(), count_}; }
    std::span<const T> span() const { return {data(), count_}; }
    void Discard() noexcept { buffer_.Discard(); }

private:
    HugeBuffer buffer_;
    std::size_t count_ = 0;
};

}  // namespace bytedist
