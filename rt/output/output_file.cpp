#include "rt/output/output_file.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <string>

#include "rt/base/flag_scope.hpp"
#include "rt/output/disk_room.hpp"
#include "rt/sys/close_file.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace rt {
namespace {

// The write-outs that had fallen due when the output was `length` bytes long:
// a write-out falls due when a byte arrives while its block is full.
std::uint64_t fallen_due_end(std::uint64_t length) {
    return length == 0 ? 0 : (length - 1) / OutputFile::block_bytes * OutputFile::block_bytes;
}

// Reads `count` bytes at `offset` of the file open at `fd`, which the run
// opened for writing only: through a second descriptor of the same file.
bool read_back(int fd, char* into, std::size_t count, off_t offset) {
    if (count == 0) return true;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int reader = retry_eintr([&] { return sys.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0); });
    if (reader < 0) return false;
    const ssize_t got = retry_eintr([&] { return sys.pread(reader, into, count, offset); });
    sys.close(reader);
    return got == static_cast<ssize_t>(count);
}

}  // namespace

OutputFile::OutputFile(int fd, const struct stat& st, bool unbatched)
    : fd_(fd),
      regular_(S_ISREG(st.st_mode)),
      // A device (such as /dev/null) has no length to cut.
      truncation_pending_(S_ISREG(st.st_mode)),
      size_at_open_(st.st_size),
      blocks_(unbatched ? 1 : first_ring_blocks),
      max_blocks_(unbatched ? 1 : ring_blocks),
      ring_(new (std::nothrow) char[blocks_ * block_bytes + slack_bytes]),
      write_outs_(new (std::nothrow) WriteOut[blocks_]),
      scratch_(new (std::nothrow) char[block_bytes + slack_bytes]) {
    if (!scratch_) ring_.reset();
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) sys.close(fd_);
}

const OutputFile::WriteOut& OutputFile::held_write_out(std::size_t i) const {
    assert(i < held_);
    return write_out(head_ + i);
}

void OutputFile::commit_to_limit(std::size_t count) {
    assert(!writing_ && "a byte given while the write-outs are being written");
    assert(count <= block_bytes - fill_);
    const std::uint64_t length_now = length();
    if (length_now >= limit_) return;
    fill_ += static_cast<std::size_t>(std::min<std::uint64_t>(count, limit_ - length_now));
}

bool OutputFile::fall_due_growing(Site site, std::uint64_t console_mark) {
    assert(!writing_ && "a write-out made due while the write-outs are being written");
    assert(full());
    if (length() >= limit_) return true;  // nothing past the limit is held
    write_out(head_ + held_) = {site, console_mark, block_bytes};
    ++held_;
    held_bytes_ += block_bytes;
    fill_ = 0;
    check();
    // The block after the new buffer must stay free (the slack).
    const bool room_left = blocks_ > 1 && (held_ + 1 < blocks_ || grow());
    assert((!room_left || room_leaves_slack((head_ + held_) & (blocks_ - 1), 1)) && "a buffer whose slack is a held write-out");
    return room_left;
}

void OutputFile::keep_only_what_is_in_file() {
    limit_ = in_file_;
    held_ = 0;
    held_bytes_ = 0;
    fill_ = 0;
}

void OutputFile::close_buffer(Site site, std::uint64_t console_mark) {
    assert(!writing_);
    write_out(head_ + held_) = {site, console_mark, static_cast<std::uint16_t>(fill_)};
    ++held_;
    held_bytes_ += fill_;
    fill_ = 0;
}

int OutputFile::settle() {
    if (old_tail_end_ <= in_file_ || fd_ < 0) {
        old_tail_end_ = 0;
        return 0;
    }
    old_tail_end_ = 0;
    return retry_eintr([&] { return sys.ftruncate(fd_, static_cast<off_t>(in_file_)); }) == 0 ? 0 : errno;
}

void OutputFile::close_failed() {
    settle();  // the file holds what fitted, and nothing older
    give_back_held();
    if (fd_ >= 0) sys.close(fd_);
    fd_ = -1;
    failed_ = true;
    keep_only_what_is_in_file();
}

void OutputFile::start_ring_again() {
    if (held_ != 0 || writing_ || blocks_ == 1 || (head_ & (blocks_ - 1)) == 0) return;
    std::memcpy(ring_.get(), buffer(), fill_);
    head_ = 0;
    check();
}

OutputFile::WriteHeldResult OutputFile::write_held(std::size_t count) {
    const FlagScope writing(writing_);  // invariant 6
    assert(count <= held_ && !failed_);
    WriteHeldResult result;
    const auto fail = [&](std::size_t index, int error) {
        // The file stays open: the console bytes made before this write-out
        // go out first, and where the console gives way before them the
        // write-out never fell due (the hand-over closes it otherwise).
        result.error = error;
        result.failed = write_out(head_ + index);
    };
    if (truncation_pending_ && count > 0) {
        // The first write-out cuts the file. A file that was empty when it was
        // opened has nothing to cut (unless the run wrote it through another
        // name); one the write-outs overwrite is cut behind them (invariant 8).
        truncation_pending_ = false;
        if (overwrite_) {
            old_tail_end_ = static_cast<std::uint64_t>(size_at_open_);
        } else if (size_at_open_ != 0 && retry_eintr([&] { return sys.ftruncate(fd_, 0); }) != 0) {
            fail(0, errno);
            return result;
        }
    }
    const WriteOptions options{regular_ ? GiveWay::never : GiveWay::device, true};
    std::size_t taken_here = 0;  // bytes of this call the kernel took
    std::size_t into_first = 0;  // bytes of the first write-out already in the file
    bool one_by_one = false;
    while (count > 0) {
        // The blocks from the head to the end of the ring, or to the last one
        // of this write, lie in one piece.
        const std::size_t slot = head_ & (blocks_ - 1);
        const std::size_t run = one_by_one ? 1 : std::min(count, blocks_ - slot);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < run; ++i) bytes += write_out(head_ + i).bytes;
        const WriteResult r = write_fully(fd_, block(head_) + into_first, bytes - into_first, options);
        in_file_ += r.written;
        if (r.stop_served_at != WriteResult::no_served_stop && result.stop_served_at == WriteHeldResult::no_served_stop)
            result.stop_served_at = taken_here + r.stop_served_at;
        taken_here += r.written;
        if (r.gave_way) {
            // What the device took stays; the rest never happened.
            result.gave_way = true;
            keep_only_what_is_in_file();
            return result;
        }
        if (r.error != 0) {
            const std::size_t reached = into_first + r.written;
            const std::size_t whole = std::min(reached / block_bytes, run - 1);
            if (run > 1) {
                // The write-outs that went in whole stay written; the others
                // go one at a time, from the one the write stopped in.
                head_ += whole;
                held_ -= whole;
                held_bytes_ -= whole * block_bytes;
                count -= whole;
                into_first = reached - whole * block_bytes;
                one_by_one = true;
                continue;
            }
            // At a full disk the block that did not fit is the write-out that failed.
            fail(0, r.error);
            return result;
        }
        head_ += run;
        held_ -= run;
        held_bytes_ -= bytes;
        count -= run;
        into_first = 0;
    }
    check();
    return result;
}

bool OutputFile::reserve_held(std::uint64_t ahead) {
    if (!regular_ || failed_) return false;
    const std::uint64_t needed = in_file_ + held_bytes_;
    if (held_bytes_ == 0 || reserved_end_ >= needed) return true;
    // The cut of the first write-out comes first, in its order: it frees room.
    if (truncation_pending_ && size_at_open_ != 0) return false;
    const std::uint64_t from = std::max(in_file_, reserved_end_);
    if (!reserve_room(fd_, static_cast<off_t>(from), static_cast<off_t>(needed + ahead - from))) return false;
    reserved_end_ = needed + ahead;
    return true;
}

void OutputFile::give_back_held() {
    // The run's own file, its length the run's: the cut at it gives back the
    // room past it, and nothing of the file (an old tail still to go after
    // overwriting is never there: room is taken only where the first
    // write-out cut the file).
    if (reserved_end_ > in_file_ && fd_ >= 0 && old_tail_end_ <= in_file_) give_back_room(fd_, static_cast<off_t>(in_file_));
    reserved_end_ = 0;
}

void OutputFile::cut_back(std::uint64_t length) {
    assert(!writing_ && "the output cut back while its write-outs are being written");
    if (failed_ || length >= limit_) return;
    if (length < in_file_) {
        // A device keeps what it took.
        keep_only_what_is_in_file();
        if (!regular_) return;
        // Write-outs made after that moment reached the file already (they
        // went before the console bytes, which only a disk could tell): the
        // file goes back to the write-outs that had fallen due, and the bytes
        // after them are the output buffer again, as they were then.
        const std::uint64_t due_end = fallen_due_end(length);
        head_ = static_cast<std::size_t>(due_end / block_bytes);
        const auto rest = static_cast<std::size_t>(length - due_end);
        // Where they cannot be read back, they stay in the file.
        const std::uint64_t keep = read_back(fd_, buffer(), rest, static_cast<off_t>(due_end)) ? due_end : length;
        // The next write-out goes where the file now ends.
        if (retry_eintr([&] { return sys.ftruncate(fd_, static_cast<off_t>(keep)); }) == 0 &&
            sys.lseek(fd_, static_cast<off_t>(keep), SEEK_SET) == static_cast<off_t>(keep)) {
            in_file_ = keep;
            old_tail_end_ = 0;  // cut with the rest
            fill_ = keep == due_end ? rest : 0;
        }
        limit_ = std::max(length, in_file_);
        check();
        return;
    }
    // Keep the write-outs that had fallen due by then; the block after them
    // is the buffer again, holding what it held at that moment.
    const std::uint64_t keep = length - in_file_;
    std::size_t due = 0;
    while (due < held_ && std::uint64_t{due + 1} * block_bytes < keep) ++due;
    const std::uint64_t rest = keep - std::uint64_t{due} * block_bytes;
    if (due < held_) {
        fill_ = static_cast<std::size_t>(rest);
        held_ = due;
        held_bytes_ = std::uint64_t{due} * block_bytes;
    } else if (rest < fill_) {
        fill_ = static_cast<std::size_t>(rest);
    }
    limit_ = length;
    check();
}

int OutputFile::close() {
    if (fd_ < 0) return 0;
    give_back_held();
    const int cut = settle();
    const int fd = fd_;
    fd_ = -1;
    const int closed = close_file(fd, regular_);
    return cut != 0 ? cut : closed;
}

bool OutputFile::grow() {
    if (blocks_ >= max_blocks_) return false;
    const std::size_t blocks = blocks_ * 2;
    std::unique_ptr<char[]> ring(new (std::nothrow) char[blocks * block_bytes + slack_bytes]);
    std::unique_ptr<WriteOut[]> write_outs(new (std::nothrow) WriteOut[blocks]);
    if (!ring || !write_outs) return false;
    // The held blocks and the output buffer, each at its place in the larger ring.
    for (std::size_t i = head_; i <= head_ + held_; ++i) {
        std::memcpy(ring.get() + (i & (blocks - 1)) * block_bytes, block(i), block_bytes);
        write_outs[i & (blocks - 1)] = write_out(i);
    }
    ring_ = std::move(ring);
    write_outs_ = std::move(write_outs);
    blocks_ = blocks;
    return true;
}

void OutputFile::check() const {
#ifndef NDEBUG
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < held_; ++i) {
        const WriteOut& w = write_out(head_ + i);
        assert((w.bytes == block_bytes || i + 1 == held_) && "only the closing write-out is short");
        bytes += w.bytes;
    }
    assert(bytes == held_bytes_ && fill_ <= block_bytes);
    assert(held_ <= blocks_ && "more held write-outs than the ring has blocks");
    assert(length() <= limit_ || limit_ == in_file_);
#endif
}

}  // namespace rt
