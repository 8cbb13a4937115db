// A growable run of bytes that a writer fills through a pointer: room is
// asked for first, then the bytes really written are committed.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace rt {

class ByteBuffer {
public:
    const char* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Room for at least `count` more bytes, at the end.
    char* room(std::size_t count) {
        if (capacity_ - size_ < count) grow(count);
        return bytes_.get() + size_;
    }
    void commit(std::size_t count) { size_ += count; }
    void append(const char* bytes, std::size_t count) {
        std::memcpy(room(count), bytes, count);
        size_ += count;
    }
    void clear() { size_ = 0; }

private:
    void grow(std::size_t count) {
        std::size_t capacity = capacity_ == 0 ? 4096 : capacity_ * 2;
        while (capacity - size_ < count) capacity *= 2;
        auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
        bytes_ = std::move(bytes);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace rt
