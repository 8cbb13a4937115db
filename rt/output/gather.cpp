#include "rt/output/gather.hpp"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rt/output/stdout_state.hpp"
#include "rt/sys/errno_map.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace rt {
namespace {

Gather* current_run_output = nullptr;

// A console that a reader may leave unread: a write to it can wait. The
// memory devices (/dev/null and its kin) never wait.
bool can_block(const struct stat& st) {
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return true;
    return S_ISCHR(st.st_mode) && major(st.st_rdev) != 1;
}

// Free room on the file system of `fd` for this user, in bytes; 0 when unknown.
std::uint64_t free_room(int fd) {
    struct statvfs vfs {};
    if (sys.fstatvfs(fd, &vfs) != 0) return 0;
    return std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
}

// What the file system may take beyond the bytes themselves: blocks begun,
// the file's own bookkeeping.
std::uint64_t with_margin(std::uint64_t bytes) { return bytes + bytes / 32 + (1u << 20); }

}  // namespace

Gather::Gather(int console_fd, Mode mode) : console_fd_(console_fd), mode_(mode) {
    struct rlimit limit {};
    if (sys.getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) file_size_limit_ = limit.rlim_cur;
    struct stat st {};
    if (console_fd_ >= 0 && sys.fstat(console_fd_, &st) == 0) {
        console_regular_ = S_ISREG(st.st_mode);
        console_can_block_ = can_block(st);
        console_id_ = file_id(st);
    }
}

Gather::Gather(std::string* sink, Mode mode) : console_fd_(-1), sink_(sink), mode_(mode) {}

Gather::~Gather() {
    if (current_run_output == this) current_run_output = nullptr;
}

// ---- Console bytes.

void Gather::console_append(std::string_view bytes) {
    if (plain()) {
        // The DOS tool's one write per console byte.
        for (const char byte : bytes) write_console_bytes(&byte, 1, true);
        let_out_ += bytes.size();
        base_mark_ = let_out_;
        return;
    }
    note_pin();
    console_.append(bytes.data(), bytes.size());
}

bool Gather::console_now(std::string_view bytes, bool serve_stops) {
    hand_over();
    const std::uint64_t length = output_length();
    const WriteResult r = write_console_bytes(bytes.data(), bytes.size(), serve_stops);
    let_out_ += bytes.size();
    base_mark_ = let_out_;
    if (r.gave_way) cut_output(length);
    return r.written == bytes.size();
}

WriteResult Gather::write_console_bytes(const char* bytes, std::size_t count, bool serve_stops) {
    if (count == 0) return {};
    if (sink_ != nullptr) {
        sink_->append(bytes, count);
        return WriteResult{count, 0, false};
    }
    if (console_fd_ < 0) return WriteResult{count, 0, false};
    const WriteResult r = write_fully(console_fd_, bytes, count, WriteOptions{GiveWay::console, serve_stops});
    // A lost console write is ignored where it happens; the exit status reports it.
    if (r.written < count) note_stdout_failure();
    return r;
}

bool Gather::let_out(std::uint64_t mark) {
    if (mark <= let_out_) return true;
    const std::size_t from = static_cast<std::size_t>(let_out_ - base_mark_);
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(mark - let_out_, console_.size() - from));
    const WriteResult r = write_console_bytes(console_.data() + from, count, true);
    if (r.gave_way) {
        // The reader did not take the byte at let_out_ + r.written.
        pin_at(let_out_ + r.written);
        drop_console();
        return false;
    }
    // A failed write loses the bytes that did not get out, as one write per
    // byte would have lost them (nothing between them frees room or a reader).
    let_out_ += count;
    return true;
}

void Gather::clear_console() {
    console_.clear();
    base_mark_ = let_out_;
    pins_.clear();
}

void Gather::drop_console() {
    // The bytes made after the moment never happened: the console mark goes
    // back to what got out.
    clear_console();
}

void Gather::pin_at(std::uint64_t mark) {
    if (held_file_ == nullptr) return;
    std::uint64_t length = held_file_->length();
    for (auto pin = pins_.rbegin(); pin != pins_.rend(); ++pin) {
        if (pin->console_mark <= mark) {
            length = pin->output_length;
            break;
        }
    }
    cut_output(length);
}

void Gather::cut_output(std::uint64_t length) {
    OutputFile* const file = held_file_;
    if (file == nullptr || file->frozen_ || file->failed()) return;
    if (length >= file->length()) length = file->length();
    if (length < file->written_) {
        // Write-outs made after that moment reached the file already (they
        // went before the console bytes, which only a disk could tell): the
        // file is cut back to the moment.
        if (retry_eintr([&] { return sys.ftruncate(file->fd_, static_cast<off_t>(length)); }) == 0) file->written_ = length;
        file->tail_length_ = 0;
    } else {
        // What the unbatched run still had in its output buffer then: the
        // closing write-out writes it.
        file->tail_length_ = static_cast<std::size_t>(length - file->written_);
        std::memcpy(file->tail_, file->block(file->head_), file->tail_length_);
    }
    file->freeze(file->tail_length_);
}

// ---- Write-outs.

bool Gather::hold(OutputFile& file) {
    if (plain() || held_file_ != nullptr) return false;
    held_file_ = &file;
    return true;
}

void Gather::write_out_due(OutputFile& file, Site site) {
    if (file.frozen_) {
        // After the pinned moment the file takes no more bytes.
        file.fill_ = 0;
        return;
    }
    file.write_out(file.head_ + file.held_) = {site, console_mark(), OutputFile::block_bytes};
    ++file.held_;
    file.fill_ = 0;
    if (&file != held_file_) {
        // Not held: written out now, after everything made before it.
        hand_over();
        write_outs(file, false);
    } else if (file.held_ + 1 >= file.blocks_ && !file.grow()) {
        // The block after the output buffer must stay free (the slack).
        hand_over();
    }
    file.advance_current();
}

void Gather::close(OutputFile& file, Site site) {
    if (!file.failed() && !file.gave_way_) {
        if (file.frozen_) {
            std::memcpy(file.current_, file.tail_, file.tail_length_);
            file.fill_ = file.tail_length_;
        }
        // The closing write-out: the buffer, also when it is empty (it cuts
        // a file that nothing was written out to).
        file.write_out(file.head_ + file.held_) = {site, console_mark(), static_cast<std::uint16_t>(file.fill_)};
        ++file.held_;
        file.fill_ = 0;
        file.frozen_ = false;
        try {
            hand_over();
            if (&file != held_file_) write_outs(file, false);
        } catch (const RunEnd&) {
            if (held_file_ == &file) held_file_ = nullptr;
            throw;
        }
    }
    if (held_file_ == &file) held_file_ = nullptr;
    const int fd = file.fd_;
    file.fd_ = -1;
    // A close that a break interrupts is done all the same: not retried.
    if (fd >= 0 && sys.close(fd) != 0 && errno != EINTR) raise_error(run_error_for(errno, FileOp::io), site);
}

void Gather::forget(OutputFile& file) {
    if (held_file_ == &file) held_file_ = nullptr;
}

void Gather::go_plain() {
    hand_over();
    mode_ = Mode::unbatched;
    held_file_ = nullptr;
    pins_.clear();
}

// ---- The hand-over.

void Gather::hand_over() {
    if (handing_over_) return;  // a stop served inside one of its writes
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(handing_over_);
    if (held_file_ != nullptr && held_file_->held_ > 0) write_outs(*held_file_, may_reorder(*held_file_));
    if (let_out(console_mark())) clear_console();
}

bool Gather::may_reorder(const OutputFile& file) const {
    if (!file.regular_) return false;  // a device may wait for its reader, or show the order itself
    const std::uint64_t held_bytes = file.held_ * OutputFile::block_bytes;  // at most
    const std::uint64_t need = with_margin(held_bytes + console_.size());
    // A file size limit makes the write that reaches it fail: its order shows.
    if (file_size_limit_ != UINT64_MAX && (file.written_ + held_bytes > file_size_limit_ || console_regular_))
        return false;
    if (free_room(file.fd_) < need) return false;
    return !console_regular_ || free_room(console_fd_) >= need;
}

void Gather::write_outs(OutputFile& file, bool reorder) {
    while (file.held_ > 0) {
        const std::uint64_t mark = file.write_out(file.head_).console_mark;
        std::size_t count = file.held_;
        if (!reorder) {
            // Unbatched order: the console bytes made before this write-out fell due.
            if (!let_out(mark)) return;  // pinned: the file takes nothing more
            count = 1;
            while (count < file.held_ && file.write_out(file.head_ + count).console_mark == mark) ++count;
        }
        if (!write_blocks(file, count)) return;
    }
}

bool Gather::write_blocks(OutputFile& file, std::size_t count) {
    if (file.truncation_pending_) {
        // The first write-out cuts the file; until then it keeps its
        // contents. A file that was empty when it was opened has nothing to
        // cut (unless the run itself wrote it through another name).
        file.truncation_pending_ = false;
        if (file.size_at_open_ != 0 || plain()) {
            const int rc = retry_eintr([&] { return sys.ftruncate(file.fd_, 0); });
            if (rc != 0) fail(file, 0, run_error_for(errno, FileOp::io));
        }
    }
    const WriteOptions options{file.regular_ ? GiveWay::never : GiveWay::device, true};
    while (count > 0) {
        // The blocks from the head to the end of the ring, or to the last
        // one of this write, lie in one piece.
        const std::size_t slot = file.head_ & (file.blocks_ - 1);
        const std::size_t run = std::min(count, file.blocks_ - slot);
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < run; ++i) bytes += file.write_out(file.head_ + i).bytes;
        const WriteResult r = write_fully(file.fd_, file.block(file.head_), bytes, options);
        file.written_ += r.written;
        if (r.gave_way) {
            // What the device took stays; the rest, and every console byte
            // made after this write-out fell due, never happened.
            file.gave_way_ = true;
            file.freeze(0);
            drop_console();
            return false;
        }
        // At a full disk the file keeps every byte that fitted; the block
        // that did not fit is the write-out that failed.
        if (r.error != 0)
            fail(file, std::min(r.written / OutputFile::block_bytes, run - 1), run_error_for(r.error, FileOp::io));
        file.head_ += run;
        file.held_ -= run;
        count -= run;
    }
    return true;
}

void Gather::fail(OutputFile& file, std::size_t block, int error_number) {
    const OutputFile::WriteOut due = file.write_out(file.head_ + block);
    let_out(due.console_mark);
    drop_console();
    if (held_file_ == &file) held_file_ = nullptr;
    file.held_ = 0;
    sys.close(file.fd_);
    file.fd_ = -1;
    raise_error(error_number, due.site);
}

// ---- The run's gather.

Gather* run_output() { return current_run_output; }

RunOutput::RunOutput(Gather& gather) : before_(current_run_output) { current_run_output = &gather; }
RunOutput::~RunOutput() { current_run_output = before_; }

}  // namespace rt
