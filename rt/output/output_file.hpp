// The output buffer of a channel open for sequential writing, and the
// write-outs that the gather holds back: a ring of 512-byte blocks. The
// block being filled is the output buffer; the blocks before it fell due
// (a byte arrived while they were full) and wait for the hand-over. Only
// the gather (gather.hpp) writes them; a channel fills the buffer.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "rt/base/run_end.hpp"

namespace rt {

class OutputFile {
public:
    static constexpr std::size_t block_bytes = 512;  // one write-out, as on DOS
    // The ring grows up to two hand-overs' worth of write-outs (see
    // Gather::hand_over_bytes), so a stretch of the loop that checks for a due
    // hand-over only between spans of at most a read window never fills it; it
    // starts small, as a small file needs no more. A ring of one block is the
    // unbatched tool: every write-out goes to the kernel when it falls due.
    static constexpr std::size_t ring_blocks = 512;
    static constexpr std::size_t first_ring_blocks = 16;
    static_assert((ring_blocks & (ring_blocks - 1)) == 0);
    // The room is always followed by this much memory that nothing holds
    // (the next block is free, or the slack after the ring), which a vector
    // store may overwrite.
    static constexpr std::size_t slack_bytes = 64;

    // `fd` is owned from here on. `unbatched`: a ring of one block.
    OutputFile(int fd, const struct stat& st, bool unbatched);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Closes the file if it is still open: a run closes its channels first.
    ~OutputFile();

    // The rest of the output buffer (empty when it is full: the next byte
    // makes it a write-out first), and the count of bytes put there.
    std::span<char> room() { return {current_ + fill_, block_bytes - fill_}; }
    void commit(std::size_t count) {
        if (!frozen_) fill_ += count;
    }
    bool full() const { return fill_ == block_bytes; }

    // Every byte given to the file so far: written, held and buffered.
    std::uint64_t length() const { return written_ + held_ * block_bytes + fill_; }
    // A failing write-out closed the file: its channel is free.
    bool failed() const { return fd_ < 0; }
    // The memory was there: the constructor could not get its ring otherwise.
    bool usable() const { return ring_ != nullptr && write_outs_ != nullptr; }

private:
    friend class Gather;

    // A held write-out: the write that made it due (its code location in a
    // notice) and how many console bytes had been made by then.
    struct WriteOut {
        Site site{};
        std::uint64_t console_mark = 0;
        std::uint16_t bytes = block_bytes;  // less only for the closing write-out
    };

    // The ring's size is a power of two (1 or ring_blocks).
    char* block(std::size_t index) { return ring_.get() + (index & (blocks_ - 1)) * block_bytes; }
    WriteOut& write_out(std::size_t index) { return write_outs_[index & (blocks_ - 1)]; }
    // Twice the blocks, the held ones kept in their order; false at the
    // largest ring or without memory (the caller hands over instead).
    bool grow();
    void advance_current() { current_ = block(head_ + held_); }
    // Takes no more bytes from now on: nothing held, the output buffer a
    // scratch block, and `tail_length` bytes of tail_ for the closing write-out.
    void freeze(std::size_t tail_length) {
        frozen_ = true;
        tail_length_ = tail_length;
        held_ = 0;
        fill_ = 0;
        advance_current();
    }

    int fd_;
    bool regular_;             // a regular file: it has a length to cut, and a disk under it
    bool truncation_pending_;  // the first write-out cuts the file; until then it keeps its contents
    // A blocking device gave way to a break: it is not written again, and
    // the bytes given to it until the break is served go nowhere (frozen_).
    bool gave_way_ = false;
    std::int64_t size_at_open_;
    // A blocked console pinned the moment (gather.hpp): the file takes no
    // more bytes, and its closing write-out is `tail_`.
    bool frozen_ = false;
    char tail_[block_bytes] = {};
    std::size_t tail_length_ = 0;
    std::size_t blocks_;
    std::size_t max_blocks_;
    std::unique_ptr<char[]> ring_;
    std::unique_ptr<WriteOut[]> write_outs_;
    std::size_t head_ = 0;     // the first held block, counted from the start of the file
    std::size_t held_ = 0;
    char* current_ = nullptr;  // the output buffer: the block after the held ones
    std::size_t fill_ = 0;
    std::uint64_t written_ = 0;  // bytes the kernel took
};

}  // namespace rt
