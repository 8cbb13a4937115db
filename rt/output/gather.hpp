// Output as if unbuffered.
//
// The DOS tool made one system call per console byte and one per 512-byte
// write-out. The gather collects both and hands them to the kernel together,
// at every keyboard poll, before every notice, screen item and key prompt,
// and at the end, on one condition: every point that the tool, its user or
// its exit can observe shows exactly the bytes that the unbatched tool shows.
// The gather decides when bytes go out and in which order; the output file
// (output_file.hpp) decides how its write-outs are written. These invariants
// make it so (checked in the builds that test where a line of code can
// break them):
//
// 1. One file holds write-outs: the first channel opened for sequential
//    writing (zoprant.out). Any other write goes to the kernel only after a
//    hand-over, so bytes reach the kernel in the order in which they were made,
//    unless 3 allows otherwise.
// 2. Each held write-out remembers its code location and the console mark of
//    its moment (console bytes made so far). A write-out that fails lets out
//    exactly the console bytes before its mark, drops the rest, frees its file
//    and raises its error at its code location: the unbatched failure, after
//    the same console bytes. The console mark only grows, except when such a
//    failure (or a break) drops the console bytes made after it.
// 3. The hand-over writes all held write-outs, then all console bytes, in a
//    few large writes, only where their order cannot show: the output file is
//    a regular file, no file size limit is near, and the disk room for every
//    byte of the hand-over is already the run's (reserved in each file that
//    takes room: no other program and no shrinking of the disk can take it
//    between a measurement and the writes). Otherwise it writes them in their
//    unbatched order: console bytes up to a write-out's mark, the write-out,
//    and so on. Before the first write-out of a file that held something
//    (its cut frees room, and a reader sees the old contents go), always so.
// 4. A blocked console pins the moment: each console item remembers the length
//    of the output at its step (pins_). When a break, SIGTERM, SIGHUP or
//    SIGQUIT makes a console write give way, the output file is cut back to
//    the length at the first byte the reader did not take, and takes no more
//    bytes (output_file.hpp, the limit). An unbatched run pins the same way.
// 5. A run whose files are two of one file (unbatched()) gathers nothing: every
//    console byte and every write-out goes to the kernel when it is made, so
//    the run's reads see its own writes.
// 6. A write-out to a device that waits for its reader gives way to a break,
//    SIGTERM, SIGHUP and SIGQUIT (write_fully.hpp): what the device took
//    stays, the console bytes made after the write-out fell due are dropped,
//    and the file takes no more bytes until the next keyboard poll ends the run.
// 7. A console write made inside a hand-over (a stop served inside one of its
//    writes runs the screen's own writes) finds no console bytes gathered
//    (only a stream gathers, and a stream writes nothing at a stop) and never
//    cuts or writes the output file itself: where it gives way, the hand-over
//    pins the moment once its own write is done.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rt/base/byte_buffer.hpp"
#include "rt/base/file_id.hpp"
#include "rt/base/signals.hpp"
#include "rt/base/run_end.hpp"
#include "rt/output/output_file.hpp"
#include "rt/sys/write_fully.hpp"

namespace rt {

class Gather {
public:
    enum class Mode {
        gathered,
        unbatched,  // the DOS tool's calls: what the tests compare the gathering against
    };

    // A hand-over is due once this much console output or this many held
    // write-outs are gathered: large writes, and memory that stays small.
    // Measured on 256 MiB of German text (ext4, one run, medians of 12):
    // 128 KiB 373 ms and 2.1 MiB at the peak, 256 KiB 374 ms and 2.5 MiB,
    // 512 KiB 360 ms and 3.0 MiB, 1 MiB 341 ms and 4.0 MiB: the largest
    // that keeps the run within 4 MiB.
    static constexpr std::size_t hand_over_bytes = 512 * 1024;

    // The console is standard output at `console_fd`; -1: no console (the
    // screen tests, the maker), whose bytes go nowhere.
    explicit Gather(int console_fd, Mode mode = Mode::gathered);
    Gather(const Gather&) = delete;
    Gather& operator=(const Gather&) = delete;

    int console_fd() const { return console_fd_; }
    // Standard output's identity, when it is a file the run might also open.
    const std::optional<FileId>& console_id() const { return console_id_; }
    // Standard output is a regular file: a file of the run could be it.
    bool console_is_file() const { return console_regular_; }
    // A console write was lost (failed or cut short) during the run: a
    // normal end then reports it in its exit status.
    bool console_failed() const { return console_failed_; }

    // ---- Console bytes, in their stream form.
    // Appends the bytes of one item; unbatched (or plain), each byte is one write.
    void console_append(std::string_view bytes);
    // Room for `count` more bytes, then the count really put there (one item).
    char* console_room(std::size_t count) {
        note_pin();
        return console_.room(count);
    }
    void console_commit(std::size_t count) { console_.commit(count); }
    // For several items at once: room without a pin, and the items' pins
    // given where they start (console mark) with the output at their steps.
    char* console_room_unpinned(std::size_t count) { return console_.room(count); }
    bool pins_items() const { return console_can_block_ && output_ != nullptr && !unbatched(); }
    void add_pin_at(std::uint64_t console_mark, std::uint64_t output_length) {
        if (pins_.empty() || pins_.back().output_length != output_length) pins_.push_back({console_mark, output_length});
    }
    std::uint64_t console_mark() const { return base_mark_ + console_.size(); }
    // Writes `bytes` now, after a hand-over: a notice, the key prompt, a
    // screen item. A stop that interrupts the write is served there only with
    // `serve_stops`. False when the bytes did not all get out.
    bool console_now(std::string_view bytes, bool serve_stops = true);

    // The output at the step of the console items made while one of these
    // lives, where it is not the file's length yet: the loop gives a span's
    // output to its file after the span's warnings.
    class AtStep {
    public:
        AtStep(Gather& gather, std::uint64_t output_length) : gather_(gather), before_(gather.step_output_) {
            gather.step_output_ = output_length;
        }
        AtStep(const AtStep&) = delete;
        AtStep& operator=(const AtStep&) = delete;
        ~AtStep() { gather_.step_output_ = before_; }

    private:
        Gather& gather_;
        std::optional<std::uint64_t> before_;
    };

    // ---- Write-outs.
    // The file whose write-outs this gather holds from now on, if none is held
    // yet; others are written out when due.
    void hold(OutputFile& file);
    // The output buffer of `file` is full and a byte arrives at the write of
    // `site`: the buffer becomes a write-out. Raises as that write-out would.
    void write_out_due(OutputFile& file, Site site) {
        const bool held = &file == output_ && !unbatched();
        if (!file.fall_due(site, console_mark()) || !held) write_out_now(file, held);
    }
    // The closing write-out of `file` (what is buffered, cutting the file
    // when nothing was written out yet), then the file is closed. The file is
    // done afterwards, whatever happened; raises the write-out's error.
    void close(OutputFile& file, Site site);
    // `file` is going away unwritten (its channel table is destroyed).
    void forget(OutputFile& file);

    // ---- The hand-over.
    // Everything gathered to the kernel. Raises the error of a held write-out
    // that fails, as that write-out would have raised it.
    void hand_over();
    // True when the loop should come to a keyboard poll (and so hand over):
    // enough is gathered, or a break, a stop or a quit waits there.
    bool hand_over_due() const {
        return console_.size() >= hand_over_bytes || poll_is_due() ||
               (output_ != nullptr && output_->held_bytes() >= hand_over_bytes);
    }

    // Two of the run's files are one: hands over, and gathers nothing from here on.
    void go_unbatched();
    bool unbatched() const { return mode_ == Mode::unbatched; }

private:
    struct Pin {
        std::uint64_t console_mark = 0;  // the first console byte of an item
        std::uint64_t output_length = 0;  // the output at that item's step
    };

    // The output at the step of the console bytes made now.
    std::uint64_t output_at_step() const;
    void note_pin() {
        if (pins_items()) add_pin_at(console_mark(), output_at_step());
    }
    // A write-out that is not held, or that the ring cannot hold: written out
    // now, after everything made before it.
    void write_out_now(OutputFile& file, bool held);
    // A console write gave way: the output file keeps `length` bytes and takes no more.
    void cut_output(std::uint64_t length);
    void write_outs(OutputFile& file, bool reorder);
    // Console bytes up to `mark` to the kernel. False when a break made the
    // console give way (the moment is pinned then, and the rest dropped).
    bool let_out(std::uint64_t mark);
    // The queue empty, its mark where the console bytes let out end: the
    // bytes made after the moment never happened.
    void drop_console();
    bool may_reorder(OutputFile& file);
    bool reserve_console_room();
    void pin_at(std::uint64_t mark);
    [[noreturn]] void fail(OutputFile& file, const OutputFile::Written& written);
    WriteResult write_console_bytes(const char* bytes, std::size_t count, bool serve_stops);

    int console_fd_;
    Mode mode_;
    bool console_regular_ = false;    // standard output takes room on a disk
    bool console_can_block_ = false;  // a pipe, a terminal, a socket: a reader may not read
    bool console_failed_ = false;
    bool waited_in_vain_ = false;     // a console write gave way: later ones do at once
    std::optional<FileId> console_id_;
    ByteBuffer console_;          // gathered, not yet let out
    std::uint64_t let_out_ = 0;   // console bytes let out so far
    std::uint64_t base_mark_ = 0;  // the mark of the first byte in console_
    std::vector<Pin> pins_;       // of the gathered console bytes, where the console can block
    std::optional<std::uint64_t> step_output_;  // see AtStep
    OutputFile* output_ = nullptr;  // the run's output file (held unless plain)
    bool handing_over_ = false;
    bool gave_way_inside_ = false;  // invariant 7
    std::uint64_t file_size_limit_ = UINT64_MAX;  // RLIMIT_FSIZE, read once
};

}  // namespace rt
