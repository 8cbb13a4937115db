// The read-ahead window of a channel open for byte access: reads at a
// position are served from it and refilled with pread where the position
// falls outside it. Every read returns exactly the bytes that an unbuffered
// read would, for a file that nothing changes while the run reads it (zero
// fill past the end, the same errors). Where the run itself may change the
// file (it is two of the run's files), the window is dropped.
//
// Invariant (checked in the builds that test): a window holds bytes only
// while its memory is there; a dropped or failed window holds nothing, so
// every read after it goes to the file.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace rt {

class ReadWindow {
public:
    static constexpr std::size_t window_bytes = 64 * 1024;
    // Memory after the window that a vector may read and ignore.
    static constexpr std::size_t slack_bytes = 64;

    // Gets the memory; false when there is none.
    bool allocate();
    // Reads go to the file from now on: the window holds nothing.
    void drop() {
        bytes_.reset();
        start_ = 0;
        valid_ = 0;
        reaches_end_ = false;
    }
    bool present() const { return bytes_ != nullptr; }

    // True when the window answers a read of `count` bytes at `offset`.
    bool holds(std::int64_t offset, std::size_t count) const {
        assert((present() || valid_ == 0) && "a window without memory holds bytes");
        const std::int64_t from = offset - start_;
        return from >= 0 && from + static_cast<std::int64_t>(count) <= valid_;
    }
    void copy(std::int64_t offset, std::span<char> var) const {
        assert(holds(offset, var.size()));
        std::memcpy(var.data(), bytes_.get() + (offset - start_), var.size());
    }
    // True when the window knows every byte from `offset` on for `count`
    // bytes: it holds them, or the file ends inside it (zero fill).
    bool knows(std::int64_t offset, std::size_t count) const {
        return present() && offset >= start_ &&
               (reaches_end_ || offset + static_cast<std::int64_t>(count) <= start_ + valid_);
    }
    // The bytes from `offset` on that the window holds (empty when none).
    std::span<const char> from(std::int64_t offset) const;
    // Copies what it knows for a read at `offset` into `var`, 0x00 past the end.
    void serve(std::int64_t offset, std::span<char> var) const;
    // Refills the window with the 4 KiB block of `offset` and what follows.
    // Returns 0, or the errno of the read that failed (the window is empty then).
    int refill(int fd, std::int64_t offset);

private:
    std::unique_ptr<char[]> bytes_;
    std::int64_t start_ = 0;
    std::int64_t valid_ = 0;
    bool reaches_end_ = false;  // the file ends at start_ + valid_
};

// Reads `var.size()` bytes at `offset` straight into `var`, 0x00 past the
// end of the file. Returns 0, or the errno of the read that failed.
int read_exactly(int fd, std::int64_t offset, std::span<char> var);

}  // namespace rt
