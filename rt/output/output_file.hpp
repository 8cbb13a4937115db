// The output file of a channel open for sequential writing: its 512-byte
// output buffer, the write-outs that fell due and wait for the gather's
// hand-over, and the one place that writes them. The gather decides when a
// write-out goes to the kernel and what the console does around it; this
// class decides how, and nobody else touches its state.
//
// Invariants (checked in the builds that test, where a line can break them):
// 1. Every byte given to the file is in the file, in a held write-out or in
//    the output buffer, up to the limit (5): length() is their sum, and a
//    byte given past the limit is counted nowhere.
// 2. in_file() is the file's length as the run made it: 0 until the first
//    write-out cut the file (until then it keeps its earlier contents),
//    then the offset at which the next write-out goes.
// 3. The held write-outs are blocks head .. head + held - 1 of a ring, in
//    the file's order; the output buffer is the block after them, and the
//    memory after every room (the block after it, or the slack after the
//    ring) is free, so a vector store may write slack_bytes past the room
//    without touching a held write-out (checked at every room_ahead and
//    every fall_due).
// 4. Each held write-out is 512 bytes and fell due (a byte arrived while its
//    block was full), except the closing one, which is the last.
// 5. The file takes bytes up to its limit: no limit while it is open; the
//    length at the pinned moment once a blocked console pinned it; what the
//    kernel took once a device gave way or a write-out failed. Bytes given
//    past the limit go nowhere.
// 6. While its write-outs are being written (a stop may be served inside
//    that write, and run the screen's own writes), nothing changes the
//    file's state: no byte, no write-out, no cut.
// 8. Where nothing else of the run takes room while it goes on (let_overwrite),
//    the first write-out does not cut a file that held something: the
//    write-outs overwrite it from its start, and the old bytes past them are
//    cut off when the file is closed, fails, is pinned, or the run ends by a
//    quit (settle). Every point the run shows sees what the cut would have
//    left (only another program reading the file meanwhile sees its old
//    tail), and the disk's room is the same at every write-out: the old
//    blocks are the new bytes' until the new ones pass them. It saves the
//    cut's freeing of the old blocks, which a file system that wrote them
//    back pays dearly for.
// 7. Room reserved on the disk ahead of the held write-outs is the file's
//    until the run goes near the disk's end, fails, is pinned or closes the
//    file: then what was reserved and not written goes back (a failed
//    write-out gives it back before its file is closed).
#pragma once

#include <sys/stat.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "rt/base/run_end.hpp"

namespace rt {

class OutputFile final {
public:
    static constexpr std::size_t block_bytes = 512;  // one write-out, as on DOS
    // The ring grows up to two hand-overs' worth of write-outs (see
    // Gather::hand_over_bytes), so a stretch of the loop that checks for a due
    // hand-over only between spans of at most a read window never fills it. It
    // starts at a quiet stretch's size (64 KiB): memory that no byte reached
    // costs a small file nothing, and a ring that doubled from a few blocks
    // would have touched fresh memory at each doubling (German /q, against 16
    // blocks first: 256 KiB 1.05 x, 1 MiB 1.02 x faster). A ring of one block
    // is the unbatched tool: every write-out goes to the kernel when it falls due.
    static constexpr std::size_t ring_blocks = 2048;
    static constexpr std::size_t first_ring_blocks = 128;
    static_assert((ring_blocks & (ring_blocks - 1)) == 0 && (first_ring_blocks & (first_ring_blocks - 1)) == 0);
    // The room is always followed by this much memory that nothing holds
    // (the next block is free, or the slack after the ring), which a vector
    // store may overwrite.
    static constexpr std::size_t slack_bytes = 64;
    static_assert(slack_bytes <= block_bytes, "the free block after the buffer covers the slack");

    static constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

    // A held write-out: the write that made it due (its code location in a
    // notice), how many console bytes had been made by then, and its size.
    struct WriteOut {
        Site site{};
        std::uint64_t console_mark = 0;
        std::uint16_t bytes = block_bytes;  // less only for the closing write-out
    };

    // What writing the held write-outs came to.
    struct WriteHeldResult {
        bool gave_way = false;  // a device gave way to an ending signal: it takes nothing more
        int error = 0;          // errno of the write-out that failed, still held (close_failed)
        WriteOut failed{};      // that write-out
        // Bytes of this write the kernel had taken when a stop or continue
        // was served inside it; no_served_stop when none was.
        std::size_t stop_served_at = no_served_stop;
        static constexpr std::size_t no_served_stop = std::numeric_limits<std::size_t>::max();
    };

    // `fd` is owned from here on. `unbatched`: a ring of one block.
    OutputFile(int fd, const struct stat& st, bool unbatched);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Closes the file if it is still open: a run closes its channels first.
    ~OutputFile();

    // The memory was there: the constructor could not get its ring otherwise.
    bool usable() const { return ring_ != nullptr && write_outs_ != nullptr; }

    // ---- Filling: the channel's writes.
    // The rest of the output buffer (empty when it is full: the next byte
    // makes it a write-out first), and the count of bytes put there. Past
    // the limit the room is memory whose bytes go nowhere.
    std::span<char> room() {
        if (limit_ != no_limit && length() >= limit_) return {scratch_.get(), block_bytes};
        return {buffer() + fill_, block_bytes - fill_};
    }
    // The room ahead, for a writer that fills many blocks at once: from the
    // buffer on, in one piece, up to `most_blocks` blocks (the buffer's
    // counted), as many as the ring holds with no growing, so that every
    // block that becomes full in it can fall due while its bytes stay where
    // they are. The writer commits up to each block's end, makes the block
    // fall due (fall_due), and goes on in the next. The room of one block
    // where the file takes no more bytes, or a ring of one block.
    // Empty where the buffer is full, as room() is: the next byte makes it a
    // write-out first.
    std::span<char> room_ahead(std::size_t most_blocks) {
        if (limit_ != no_limit && length() >= limit_) return {scratch_.get(), block_bytes};
        if (fill_ == block_bytes) return {};
        const std::size_t slot = (head_ + held_) & (blocks_ - 1);
        std::size_t blocks = blocks_ - slot;                             // to the ring's end
        if (blocks > blocks_ - held_ - 1) blocks = blocks_ - held_ - 1;  // none held grows the ring
        if (blocks > most_blocks) blocks = most_blocks;
        if (blocks == 0) blocks = 1;
        assert(room_leaves_slack(slot, blocks) && "a room ahead whose slack lands on a held write-out");
        return {buffer() + fill_, blocks * block_bytes - fill_};
    }
    void commit(std::size_t count) {
        if (limit_ == no_limit) {
            assert(!writing_ && "a byte given while the write-outs are being written");
            assert(count <= block_bytes - fill_ && "more bytes than the buffer holds");
            fill_ += count;
            return;
        }
        commit_to_limit(count);
    }
    bool full() const { return fill_ == block_bytes; }

    // ---- What the gather reads.
    std::uint64_t length() const { return in_file_ + held_bytes_ + fill_; }
    std::uint64_t in_file() const { return in_file_; }
    std::size_t held() const { return held_; }
    std::uint64_t held_bytes() const { return held_bytes_; }
    // The `i`-th held write-out, 0 the first (i < held()).
    const WriteOut& held_write_out(std::size_t i) const;
    // The first write-out still cuts the file; until then it keeps its contents.
    bool truncation_pending() const { return truncation_pending_; }
    // The file was empty when it was opened: its first write-out cuts nothing.
    bool empty_at_open() const { return size_at_open_ == 0; }
    // The open file, for a look at its disk's room; -1 once it is closed.
    int fd() const { return fd_; }
    bool regular() const { return regular_; }
    // A failing write-out closed the file: its channel is free.
    bool failed() const { return failed_; }
    // Its write-outs are being written (invariant 6).
    bool writing() const { return writing_; }
    // Below its limit: what is given from now on reaches the file.
    bool takes_bytes() const { return length() < limit_; }

    // ---- Changes the gather makes.
    // The full buffer becomes a held write-out, due at `site` with the console
    // at `console_mark`. Past the limit nothing is held and the buffer is
    // emptied. False when the ring cannot take another: the gather hands
    // over before the next byte arrives.
    bool fall_due(Site site, std::uint64_t console_mark) {
        // The common case, a write-out held in a ring with room to spare.
        assert(!writing_ && "a write-out made due while the write-outs are being written");
        if (limit_ == no_limit && held_ + 2 < blocks_ && fill_ == block_bytes) {
            write_out(head_ + held_) = {site, console_mark, block_bytes};
            ++held_;
            held_bytes_ += block_bytes;
            fill_ = 0;
            assert(room_leaves_slack((head_ + held_) & (blocks_ - 1), 1) && "a buffer whose slack is a held write-out");
            return true;
        }
        return fall_due_growing(site, console_mark);
    }
    // The closing write-out: the buffer as the last held write-out, also when
    // it is empty (it cuts a file that nothing was written out to yet).
    void close_buffer(Site site, std::uint64_t console_mark);
    // Where nothing is held, the output buffer moves to the ring's first
    // block, so that the write-outs of the next stretch lie in one piece and
    // go in one write (from the middle of the ring they wrap, and take two).
    // Only where no room that room_ahead gave is outstanding: its bytes stay
    // where the writer put them.
    void start_ring_again();
    // Writes the first `count` held write-outs, cutting the file first where
    // the first write-out does. A device gives way to an ending signal; a
    // regular file never waits for good.
    // Consecutive write-outs go in one write; where such a write falls
    // short, the rest go one write-out a write, as the unbatched tool wrote
    // them, so that the one that fails is exactly the one whose write fails
    // alone (a disk refuses a page whole where a block of it cannot be had).
    WriteHeldResult write_held(std::size_t count);
    // The file's closing after a failed write-out that stands: reserved
    // room back first; the file holds every byte that fitted.
    void close_failed();
    // Room on the disk for every held write-out and `ahead` bytes past them,
    // taken now unless it was taken before, so that no other program can
    // take it before the hand-over writes them (disk_room.hpp). False, with
    // nothing taken, where the file system cannot. What is not written of it
    // goes back with give_back_held (invariant 7).
    bool reserve_held(std::uint64_t ahead);
    void give_back_held();
    // What the run knows the file never grows past (0: nothing), told once
    // and taken once, by the hand-over that tries its room at once
    // (Gather::take_rest_at_once).
    void set_most_length(std::uint64_t bytes) { most_length_ = bytes; }
    std::uint64_t take_most_length() { return std::exchange(most_length_, 0); }
    // The pin: the file keeps `length` bytes of what was given and takes no
    // more (bytes up to `length` not given yet are still taken). Write-outs
    // that had not fallen due by then become the buffer again; bytes the
    // kernel took past it are cut off again (a device keeps them).
    void cut_back(std::uint64_t length);
    // From here on the first write-out cuts the file even when it was empty
    // at the open: another name of the run may have written to it.
    void cut_at_first_write_out() {
        size_at_open_ = -1;
        overwrite_ = false;
    }
    // Invariant 8: the first write-out may overwrite instead of cutting.
    void let_overwrite() { overwrite_ = regular_ && size_at_open_ > 0; }
    // Cuts off the old bytes that the write-outs did not overwrite (invariant
    // 8), for an end that closes nothing: the quit. Returns 0 or the errno.
    int settle();
    // Closes the descriptor, once; a close that a signal interrupts has
    // closed all the same and is not retried. Returns 0 or the errno.
    int close();

private:
    void commit_to_limit(std::size_t count);
    // fall_due where the limit is set or the ring must grow.
    bool fall_due_growing(Site site, std::uint64_t console_mark);
    // Invariant 3 for a room of `blocks` from ring slot `slot`: the room
    // holds no held write-out, and the memory after it (the next block, or
    // the slack after the ring) is free.
    bool room_leaves_slack(std::size_t slot, std::size_t blocks) const {
        // A ring of one block (unbatched) holds its write-out only until the
        // gather writes it, before the next byte.
        if (blocks_ == 1) return true;
        return slot + blocks <= blocks_ && held_ + blocks <= blocks_ && (slot + blocks == blocks_ || held_ + blocks < blocks_);
    }
    // The file keeps what reached it, and takes nothing more.
    void keep_only_what_is_in_file();
    char* block(std::size_t index) const { return ring_.get() + (index & (blocks_ - 1)) * block_bytes; }
    WriteOut& write_out(std::size_t index) const { return write_outs_[index & (blocks_ - 1)]; }
    char* buffer() const { return block(head_ + held_); }
    // Twice the blocks, the held ones kept in their order; false at the
    // largest ring or without memory.
    bool grow();
    // The invariants above, in the builds that test.
    void check() const;

    int fd_;
    bool regular_;             // a regular file: it has a length to cut, and a disk under it
    bool truncation_pending_;  // see truncation_pending()
    bool failed_ = false;
    bool writing_ = false;     // invariant 6
    std::int64_t size_at_open_;  // -1: cut at the first write-out whatever it held
    std::uint64_t limit_ = no_limit;
    std::size_t blocks_;
    std::size_t max_blocks_;
    std::unique_ptr<char[]> ring_;
    std::unique_ptr<WriteOut[]> write_outs_;
    std::unique_ptr<char[]> scratch_;  // the room past the limit
    std::size_t head_ = 0;       // the first held block; its slot in the ring is head_ & (blocks_ - 1)
    std::size_t held_ = 0;
    std::uint64_t held_bytes_ = 0;
    std::size_t fill_ = 0;       // bytes in the output buffer
    std::uint64_t in_file_ = 0;  // invariant 2
    std::uint64_t reserved_end_ = 0;  // room reserved up to this offset (invariant 7); 0: none
    std::uint64_t most_length_ = 0;
    bool overwrite_ = false;          // invariant 8: the first write-out overwrites
    std::uint64_t old_tail_end_ = 0;  // the old bytes left to cut off, up to here (invariant 8)
};

}  // namespace rt
