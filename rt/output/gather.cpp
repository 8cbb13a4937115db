#include "rt/output/gather.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "rt/base/flag_scope.hpp"
#include "rt/base/signals.hpp"
#include "rt/output/disk_room.hpp"
#include "rt/sys/errno_map.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace rt {
namespace {

// A console that a reader may leave unread: a write to it can wait. The
// memory devices (/dev/null and its kin) never wait.
bool can_block(const struct stat& st) {
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return true;
    return S_ISCHR(st.st_mode) && major(st.st_rdev) != 1;
}

}  // namespace

Gather::Gather(int console_fd, Mode mode) : console_fd_(console_fd), mode_(mode) {
    struct rlimit limit {};
    if (sys.getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) file_size_limit_ = limit.rlim_cur;
    struct stat st {};
    if (console_fd_ >= 0 && retry_eintr([&] { return sys.fstat(console_fd_, &st); }) == 0) {
        console_regular_ = S_ISREG(st.st_mode);
        console_pipe_ = S_ISFIFO(st.st_mode);
        console_can_block_ = can_block(st);
        console_id_ = file_id(st);
        if (st.st_blksize > 0) console_block_bytes_ = static_cast<std::uint64_t>(st.st_blksize);
    }
}

// ---- Console bytes.

std::uint64_t Gather::output_at_step() const {
    if (step_output_) return *step_output_;
    return output_ != nullptr ? output_->length() : 0;
}

void Gather::console_append(std::string_view bytes) {
    if (unbatched()) {
        // The DOS tool's one write per console byte; a reader that takes
        // nothing more pins the moment, as in a gathered run.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const WriteResult r = write_console_bytes(&bytes[i], 1, true);
            if (r.gave_way) {
                cut_output(output_at_step());
                break;
            }
        }
        let_out_mark_ += bytes.size();
        base_mark_ = let_out_mark_;
        return;
    }
    note_pin();
    console_.append(bytes.data(), bytes.size());
}

bool Gather::console_now(std::string_view bytes, bool serve_stops) {
    if (handing_over_) {
        assert(console_.empty() && "console bytes gathered when a stop is served inside a hand-over");
    } else {
        hand_over();
    }
    assert(console_.empty() && base_mark_ == let_out_mark_ && "a console write now with bytes still gathered");
    const std::uint64_t length = output_at_step();
    const WriteResult r = write_console_bytes(bytes.data(), bytes.size(), serve_stops);
    let_out_mark_ += bytes.size();
    base_mark_ = let_out_mark_;
    if (r.gave_way) {
        // Inside a hand-over the output file is in the middle of a write:
        // the hand-over pins the moment when that write is done.
        if (handing_over_) {
            gave_way_inside_ = true;
        } else {
            cut_output(length);
        }
    }
    return r.written == bytes.size();
}

WriteResult Gather::write_console_bytes(const char* bytes, std::size_t count, bool serve_stops) {
    if (count == 0) return {};
    if (console_fd_ < 0) return WriteResult{count, 0, false};
    WriteOptions options{GiveWay::console, serve_stops, waited_in_vain_};
    options.never_waits = console_regular_;  // a file on a disk never waits for its reader
    WriteResult r;
    if (console_pipe_) {
        r = console_pages_.write(console_fd_, bytes, count, options);
    } else if (console_by_blocks_) {
        r = write_console_by_blocks(bytes, count, options);
    } else {
        r = write_fully(console_fd_, bytes, count, options);
        if (console_regular_ && r.written < count && (r.error == ENOSPC || r.error == EDQUOT)) {
            // The disk refused a page of the write whole: from where it
            // stopped, a block at a time, as one-byte writes would have
            // found room (invariant 3), and so from here on.
            console_by_blocks_ = true;
            const WriteResult rest = write_console_by_blocks(bytes + r.written, count - r.written, options);
            r.written += rest.written;
            r.error = rest.error;
            r.gave_way = rest.gave_way;
        }
    }
    if (r.gave_way) waited_in_vain_ = true;
    // A lost console write is ignored where it happens; the exit status reports it.
    if (r.written < count) console_failed_ = true;
    return r;
}

WriteResult Gather::write_console_by_blocks(const char* bytes, std::size_t count, const WriteOptions& options) {
    // Where the console's next byte goes: the end of the file when it appends.
    const int flags = sys.fcntl_getfl(console_fd_);
    struct stat st {};
    off_t at = -1;
    if (flags >= 0 && (flags & O_APPEND) != 0) {
        if (retry_eintr([&] { return sys.fstat(console_fd_, &st); }) == 0) at = st.st_size;
    } else if (flags >= 0) {
        at = sys.lseek(console_fd_, 0, SEEK_CUR);
    }
    WriteResult result;
    while (result.written < count) {
        // Up to the end of the block the next byte lies in: a write inside
        // one block takes that block or nothing, as one-byte writes would.
        // Where the position cannot be read, the bytes go whole, and the
        // byte-by-byte tries below still take every room a byte finds.
        std::size_t piece = count - result.written;
        if (at >= 0) {
            const auto offset = static_cast<std::uint64_t>(at) + result.written;
            const std::uint64_t to_block_end = console_block_bytes_ - offset % console_block_bytes_;
            piece = static_cast<std::size_t>(std::min<std::uint64_t>(piece, to_block_end));
        }
        const WriteResult r = write_fully(console_fd_, bytes + result.written, piece, options);
        result.written += r.written;
        if (r.written == piece) continue;
        result.gave_way = r.gave_way;
        if (r.gave_way || (r.error != ENOSPC && r.error != EDQUOT)) {
            result.error = r.error;
            break;
        }
        // The disk is full: each later byte is tried by itself, as the
        // unbatched tool tried it (room that the file system gives back as
        // its writes settle goes to the first byte that asks for it).
        const std::size_t lost_from = result.written;
        std::size_t put = 0;
        for (std::size_t i = lost_from; i < count; ++i) {
            if (write_fully(console_fd_, bytes + i, 1, options).written == 1) ++put;
        }
        result.error = put == count - lost_from ? 0 : ENOSPC;
        result.written = lost_from + put;
        break;
    }
    return result;
}

bool Gather::let_out_to(std::uint64_t mark) {
    // Invariant 2: the bytes let out are a start of those gathered since the
    // queue was last emptied, and the marks only grow.
    assert(base_mark_ <= let_out_mark_ && let_out_mark_ <= console_mark() && "console bytes let out that were not gathered");
    if (mark <= let_out_mark_) return true;
    const auto from = static_cast<std::size_t>(let_out_mark_ - base_mark_);
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(mark - let_out_mark_, console_.size() - from));
    const WriteResult r = write_console_bytes(console_.data() + from, count, true);
    if (r.gave_way || gave_way_inside_) {
        gave_way_inside_ = false;
        // The reader did not take the byte at let_out_mark_ + r.written.
        pin_at(let_out_mark_ + r.written);
        let_out_mark_ += r.written;
        drop_console();
        return false;
    }
    // A failed write loses the bytes that did not get out, as one write per
    // byte would have lost them (nothing between them frees room or a reader).
    let_out_mark_ += count;
    return true;
}

void Gather::drop_console() {
    console_.clear();
    base_mark_ = let_out_mark_;
    pins_.clear();
}

void Gather::pin_at(std::uint64_t mark) {
    if (output_ == nullptr) return;
    std::uint64_t length = output_at_step();
    for (auto pin = pins_.rbegin(); pin != pins_.rend(); ++pin) {
        if (pin->console_mark <= mark) {
            length = pin->output_length;
            break;
        }
    }
    cut_output(length);
}

void Gather::cut_output(std::uint64_t length) {
    if (output_ != nullptr) output_->cut_back(length);
}

// ---- The output files.

Gather::OutputId Gather::open_output(int fd, const struct stat& st, Site site) {
    auto made = std::make_unique<OutputFile>(fd, st, unbatched());
    if (!made->usable()) raise_error(err::out_of_memory, site);  // the file closes with it
    OutputFile& file = *made;
    outputs_.push_back(std::move(made));
    if (output_ == nullptr) {
        output_ = &file;
        if (unbatched()) {
            file.cut_at_first_write_out();
        } else if (!console_regular_) {
            // Nothing else of the run takes room on a disk while it goes on
            // (the working copy and the table are made before it).
            file.let_overwrite();
            take_settling();
        }
    }
    return outputs_.size() - 1;
}

void Gather::write_out_now(OutputFile& file, bool held) {
    hand_over();
    if (!held) write_outs(file, Order::kept);
    // Invariant 1: a file that is not held holds nothing once it is due.
    assert((held || file.held() == 0) && "a write-out held in a file that is not held");
}

void Gather::close_output(OutputId id, Site site) {
    OutputFile& f = file(id);
    // The file goes whatever happens here; its channel is free already.
    const auto gone = [&] {
        if (output_ == &f) output_ = nullptr;
        outputs_[id].reset();
    };
    if (!f.failed()) {
        // The closing write-out: the buffer, also when it is empty (it cuts
        // a file that nothing was written out to).
        f.close_buffer(site, console_mark());
        try {
            hand_over();
            if (&f != output_ || unbatched()) write_outs(f, Order::kept);
        } catch (const RunEnd&) {
            gone();
            throw;
        }
    }
    const int error = f.close();
    gone();
    if (error != 0) raise_error(run_error_for(error, FileOp::io), site);
}

void Gather::drop_output(OutputId id) {
    if (id >= outputs_.size() || !outputs_[id]) return;
    if (output_ == outputs_[id].get()) output_ = nullptr;
    outputs_[id].reset();
}

Gather::~Gather() {
    release_settling();
    give_back_reserved();
}

void Gather::settle_files() {
    if (output_ != nullptr && !output_->writing()) output_->settle();
}

void Gather::go_unbatched() {
    hand_over();
    mode_ = Mode::unbatched;
    pins_.clear();
    if (output_ != nullptr) output_->cut_at_first_write_out();
}

// ---- The hand-over.

void Gather::hand_over() {
    if (handing_over_) return;  // a stop served inside one of its writes
    const FlagScope scope(handing_over_);
    gave_way_inside_ = false;
    // Invariant 8: where the hand-over ends early (a failure's raise, a pin,
    // a device that gave way), what it reserved goes back.
    struct GiveBack {
        Gather& gather;
        bool whole = false;
        ~GiveBack() {
            if (!whole) gather.give_back_reserved();
        }
    } give_back{*this};
    const bool console_failed_before = console_failed_;
    bool written_whole = true;
    if (output_ != nullptr && output_->held() > 0) {
        // Invariant 5: an unbatched run holds one write-out at most, for as
        // long as it takes to write it.
        assert((!unbatched() || output_->held() == 1) && "an unbatched run that held write-outs");
        const Order order = unbatched() ? Order::kept : order_for(*output_);
        // Invariant 3: a console on a disk lets a hand-over reorder only into
        // the room reserved for it.
        assert((order == Order::kept || !console_regular_ || console_.empty() || console_reserved_end_ >= 0) &&
               "the free order without the console's room");
        last_order_free_ = order == Order::free;
        written_whole = write_outs(*output_, order);
    }
    const bool let_out = let_out_to(console_mark());
    drop_console();
    give_back.whole = written_whole && let_out && console_failed_ == console_failed_before;
    assert(console_.empty() && "a hand-over that left console bytes gathered");
}

Gather::Order Gather::order_for(OutputFile& file) {
    if (!file.regular()) return Order::kept;  // a device may wait for its reader, or show the order itself
    // A file size limit makes the write that reaches it fail: its order shows.
    if (file_size_limit_ != UINT64_MAX && (file.in_file() + file.held_bytes() > file_size_limit_ || console_regular_))
        return Order::kept;
    // The first write-out cuts a file that held something: in its order.
    if (file.truncation_pending() && !file.empty_at_open()) return Order::kept;
    // The console takes no room on a disk: the write-outs' order among
    // themselves is kept either way, and a failing one lets out exactly the
    // console bytes before it (invariant 2).
    if (!console_regular_ || console_.empty()) {
        take_rest_at_once(file);
        return Order::free;
    }
    // Both take room, maybe on one disk: only into room that is the run's,
    // taken where it is ample, and ahead of this hand-over as much as each
    // file holds already (at least a few dozen blocks, at most a few
    // megabytes), so that most hand-overs find their room taken and each
    // file's room comes in a few pieces that double: two files whose room
    // grows a block or two at a time, side by side, split each other into
    // so many pieces that the file system needs blocks to list them.
    constexpr std::uint64_t least_ahead = std::uint64_t{64} << 10;
    constexpr std::uint64_t most_ahead = std::uint64_t{4} << 20;
    const std::uint64_t bytes = file.held_bytes() + console_.size();
    const std::uint64_t output_ahead = std::clamp(std::max(file.held_bytes(), file.in_file()), least_ahead, most_ahead);
    const std::uint64_t console_ahead =
        std::clamp(std::max<std::uint64_t>(console_.size(), let_out_mark_), least_ahead, most_ahead);
    const std::uint64_t taken = bytes + output_ahead + console_ahead;
    if (room_is_ample(file.fd(), taken) && room_is_ample(console_fd_, taken) && file.reserve_held(output_ahead) &&
        reserve_console_room(console_ahead))
        return Order::free;
    // Near the end of a disk, the unbatched tool's order and its blocks, in
    // room that is all there for the run's files again.
    give_back_reserved();
    console_by_blocks_ = true;
    return Order::kept;
}

void Gather::take_rest_at_once(OutputFile& file) {
    // ext4 takes the room of a large file in one piece a third faster than by
    // its delayed allocation a write at a time (256 MiB written in 512 KiB
    // writes: 25 ms against 38); tmpfs would clear the pages first, which is
    // slower, and for less than a megabyte there is nothing to gain. Tried
    // once for a file, where it was empty at the open (nothing to overwrite)
    // and no size limit can meet the room; what the file does not fill goes
    // back as any reserved room does (invariant 8).
    constexpr std::uint64_t least_rest = std::uint64_t{1} << 20;
    const std::uint64_t most = file.take_most_length();
    const std::uint64_t needed = file.in_file() + file.held_bytes();
    if (most < needed + least_rest || !file.empty_at_open() || file_size_limit_ != UINT64_MAX) return;
    if (allocates_faster_at_once(file.fd()) && room_is_ample(file.fd(), most - file.in_file()))
        file.reserve_held(most - needed);
}

bool Gather::reserve_console_room(std::uint64_t ahead) {
    // Where the console's next bytes go: the end of the file when it appends.
    off_t at = 0;
    const int flags = sys.fcntl_getfl(console_fd_);
    struct stat st {};
    if (flags < 0) return false;
    if ((flags & O_APPEND) != 0) {
        if (retry_eintr([&] { return sys.fstat(console_fd_, &st); }) != 0) return false;
        at = st.st_size;
    } else {
        at = sys.lseek(console_fd_, 0, SEEK_CUR);
        if (at < 0) return false;
    }
    const off_t needed = at + static_cast<off_t>(console_.size());
    if (console_reserved_end_ >= needed) return true;
    const off_t from = std::max(at, console_reserved_end_);
    const off_t end = needed + static_cast<off_t>(ahead);
    if (!reserve_room(console_fd_, from, end - from)) return false;
    console_reserved_end_ = end;
    return true;
}

void Gather::give_back_reserved() {
    if (output_ != nullptr) output_->give_back_held();
    if (console_reserved_end_ >= 0) {
        give_back_room(console_fd_);
        console_reserved_end_ = -1;
    }
}

bool Gather::write_outs(OutputFile& file, Order order) {
    bool pinned = false;
    while (file.held() > 0) {
        std::size_t count = file.held();
        if (order == Order::kept) {
            // The unbatched order: the console bytes made before this write-out fell due.
            const std::uint64_t mark = file.held_write_out(0).console_mark;
            if (!let_out_to(mark)) {
                // Pinned: what the file still holds fell due before the moment.
                order = Order::free;
                pinned = true;
                continue;
            }
            count = 1;
            while (count < file.held() && file.held_write_out(count).console_mark == mark) ++count;
        }
        const std::uint64_t before = file.in_file();
        const OutputFile::WriteHeldResult w = file.write_held(count);
        if (gave_way_inside_) {
            gave_way_inside_ = false;
            // A console write inside this write gave way: the moment is the
            // write-out under way when the stop came.
            std::uint64_t at = file.in_file();
            if (w.stop_served_at != OutputFile::WriteHeldResult::no_served_stop)
                at = std::min(at, before + (w.stop_served_at / OutputFile::block_bytes + 1) * OutputFile::block_bytes);
            file.cut_back(at);
            drop_console();
            return false;
        }
        if (w.gave_way) {
            // What the device took stays; every console byte made after this
            // write-out fell due never happened.
            drop_console();
            return false;
        }
        if (w.error != 0) {
            fail(file, w);
            // The console gave way before the failed write-out fell due.
            order = Order::free;
            pinned = true;
        }
    }
    return !pinned;
}

void Gather::fail(OutputFile& file, const OutputFile::WriteHeldResult& written) {
    if (!let_out_to(written.failed.console_mark)) return;
    drop_console();
    // The channel is closed and freed before its error is raised.
    file.close_failed();
    if (output_ == &file) output_ = nullptr;
    raise_error(run_error_for(written.error, FileOp::io), written.failed.site);
}

}  // namespace rt
