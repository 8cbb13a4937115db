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
        console_can_block_ = can_block(st);
        console_id_ = file_id(st);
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
        let_out_ += bytes.size();
        base_mark_ = let_out_;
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
    const std::uint64_t length = output_at_step();
    const WriteResult r = write_console_bytes(bytes.data(), bytes.size(), serve_stops);
    let_out_ += bytes.size();
    base_mark_ = let_out_;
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
    const WriteResult r =
        write_fully(console_fd_, bytes, count, WriteOptions{GiveWay::console, serve_stops, waited_in_vain_});
    if (r.gave_way) waited_in_vain_ = true;
    // A lost console write is ignored where it happens; the exit status reports it.
    if (r.written < count) console_failed_ = true;
    return r;
}

bool Gather::let_out(std::uint64_t mark) {
    if (mark <= let_out_) return true;
    const auto from = static_cast<std::size_t>(let_out_ - base_mark_);
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(mark - let_out_, console_.size() - from));
    const WriteResult r = write_console_bytes(console_.data() + from, count, true);
    if (r.gave_way || gave_way_inside_) {
        gave_way_inside_ = false;
        // The reader did not take the byte at let_out_ + r.written.
        pin_at(let_out_ + r.written);
        let_out_ += r.written;
        drop_console();
        return false;
    }
    // A failed write loses the bytes that did not get out, as one write per
    // byte would have lost them (nothing between them frees room or a reader).
    let_out_ += count;
    return true;
}

void Gather::drop_console() {
    console_.clear();
    base_mark_ = let_out_;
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

// ---- Write-outs.

void Gather::hold(OutputFile& file) {
    if (output_ != nullptr) return;
    output_ = &file;
    if (unbatched()) file.cut_at_first_write_out();
}

void Gather::write_out_now(OutputFile& file, bool held) {
    hand_over();
    if (!held) write_outs(file, false);
}

void Gather::close(OutputFile& file, Site site) {
    if (!file.failed()) {
        // The closing write-out: the buffer, also when it is empty (it cuts
        // a file that nothing was written out to).
        file.close_buffer(site, console_mark());
        try {
            hand_over();
            if (&file != output_ || unbatched()) write_outs(file, false);
        } catch (const RunEnd&) {
            forget(file);
            throw;
        }
    }
    forget(file);
    if (const int error = file.close(); error != 0) raise_error(run_error_for(error, FileOp::io), site);
}

void Gather::forget(OutputFile& file) {
    if (output_ == &file) output_ = nullptr;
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
    if (output_ != nullptr && output_->held() > 0) write_outs(*output_, !unbatched() && may_reorder(*output_));
    if (let_out(console_mark())) drop_console();
}

bool Gather::may_reorder(OutputFile& file) {
    if (!file.regular()) return false;  // a device may wait for its reader, or show the order itself
    // A file size limit makes the write that reaches it fail: its order shows.
    if (file_size_limit_ != UINT64_MAX &&
        (file.in_file() + file.held_bytes() > file_size_limit_ || console_regular_))
        return false;
    // Where only one of them gets its room, the room it got goes back: in
    // the unbatched order the disk fills where it would have filled.
    if (!file.reserve_held()) return false;
    if (reserve_console_room()) return true;
    file.give_back_held();
    return false;
}

bool Gather::reserve_console_room() {
    if (!console_regular_ || console_.empty()) return true;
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
    return reserve_room(console_fd_, at, static_cast<off_t>(console_.size()));
}

void Gather::write_outs(OutputFile& file, bool reorder) {
    while (file.held() > 0) {
        std::size_t count = file.held();
        if (!reorder) {
            // Unbatched order: the console bytes made before this write-out fell due.
            const std::uint64_t mark = file.held_write_out(0).console_mark;
            if (!let_out(mark)) {
                // Pinned: what the file still holds fell due before the moment.
                reorder = true;
                continue;
            }
            count = 1;
            while (count < file.held() && file.held_write_out(count).console_mark == mark) ++count;
        }
        const std::uint64_t before = file.in_file();
        const OutputFile::Written w = file.write_held(count);
        if (gave_way_inside_) {
            gave_way_inside_ = false;
            // A console write inside this write gave way: the moment is the
            // write-out under way when the stop came.
            std::uint64_t at = file.in_file();
            if (w.stop_served_at != OutputFile::Written::no_served_stop)
                at = std::min(at, before + (w.stop_served_at / OutputFile::block_bytes + 1) * OutputFile::block_bytes);
            file.cut_back(at);
            drop_console();
            return;
        }
        if (w.gave_way) {
            // What the device took stays; every console byte made after this
            // write-out fell due never happened.
            drop_console();
            return;
        }
        if (w.error != 0) fail(file, w);
    }
}

void Gather::fail(OutputFile& file, const OutputFile::Written& written) {
    let_out(written.failed.console_mark);
    drop_console();
    forget(file);
    raise_error(run_error_for(written.error, FileOp::io), written.failed.site);
}

}  // namespace rt
