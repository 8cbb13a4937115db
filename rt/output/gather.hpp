// Output as if unbuffered.
//
// The DOS tool made one system call per console byte and one per 512-byte
// write-out. The gather collects both and hands them to the kernel together,
// at every keyboard poll, before every notice, screen item and key prompt,
// and at the end, on one condition: every point that the tool, its user or
// its exit can observe shows exactly the bytes that the unbatched tool shows.
// The gather owns the output files (output_file.hpp) of the channels open
// for sequential writing: the channels reach a file's buffer only through
// the gather's output calls, the gather decides when bytes go out and in
// which order, and the file decides how its write-outs are written. These
// invariants make it so (checked in the builds that test where a line of
// code can break them):
//
// 1. One file holds write-outs: the first output file opened (zoprant.out).
//    Any other write goes to the kernel only after a hand-over, so bytes
//    reach the kernel in the order in which they were made, unless 3 allows
//    otherwise.
// 2. Each held write-out remembers its code location and the console mark of
//    its moment (console bytes made so far). A write-out that fails lets out
//    exactly the console bytes before its mark, drops the rest, frees its file
//    and raises its error at its code location: the unbatched failure, after
//    the same console bytes. The console mark only grows, except when such a
//    failure (or a break) drops the console bytes made after it.
// 3. The hand-over writes all held write-outs, then all console bytes, in a
//    few large writes (the free order), only where their order cannot show:
//    the output file is a regular file, no file size limit is near, it is
//    not the first write-out of a file that held something (its cut frees
//    room, and a blocked console may pin the moment before it), and either
//    the console takes no room on a disk, or the room for every byte of the
//    hand-over is already the run's: reserved in both files, which is tried
//    only where the room is ample (disk_room.hpp). Otherwise the order is
//    kept: console bytes up to a write-out's mark, the write-out, and so on;
//    a regular console's bytes then go a disk block at a time, so that a
//    disk that runs out refuses exactly what the unbatched tool's one-byte
//    writes would have found no room for. Write-outs in a row go in one
//    write either way, and one at a time from where such a write fell short.
// 4. A blocked console pins the moment: each console item remembers the length
//    of the output at its step (pins_). When a break, SIGTERM, SIGHUP or
//    SIGQUIT makes a console write give way, the output file is cut back to
//    the length at the first byte the reader did not take, and takes no more
//    bytes (output_file.hpp, the limit). An unbatched run pins the same way.
//    A pipe's pages are filled as one-byte writes fill them (pipe_pages.hpp),
//    so the byte the reader did not take is the unbatched tool's.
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
// 8. Room reserved ahead for the hand-overs is the run's until one of them
//    ends early (a failure, a pin, a give-way), finds the room no longer
//    ample, or the run ends: then what is not written of it goes back. Where
//    the console takes no room, a large output's room may be taken at once
//    for speed alone (take_rest_at_once): the order is free either way, and
//    that room goes back as any other.
#pragma once

#include <sys/stat.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rt/base/byte_buffer.hpp"
#include "rt/base/file_id.hpp"
#include "rt/base/signals.hpp"
#include "rt/base/run_end.hpp"
#include "rt/output/output_file.hpp"
#include "rt/output/pipe_pages.hpp"
#include "rt/sys/write_fully.hpp"

namespace rt {

class Gather final : private FileSettler {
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
    ~Gather();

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
        // Invariant 4: the pins go with the console's bytes, in their order.
        assert((pins_.empty() || (pins_.back().console_mark <= console_mark && pins_.back().output_length <= output_length)) &&
               "a pin before the one before it");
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

    // ---- The output files: a channel's only way to its buffer.
    // Which output file: the number open_output gave it.
    using OutputId = std::size_t;
    // Takes the file open at `fd` (owned from here on, whose status is `st`)
    // as an output file. The first one is held from now on; others are
    // written out when due. Raises 7 where its memory is not there (the file
    // is closed then).
    OutputId open_output(int fd, const struct stat& st, Site site);
    // The rest of the output buffer, and the count of bytes put there
    // (OutputFile::room, commit).
    std::span<char> output_room(OutputId id) { return file(id).room(); }
    void output_commit(OutputId id, std::size_t count) { file(id).commit(count); }
    // The room ahead of many blocks (OutputFile::room_ahead).
    std::span<char> output_room_ahead(OutputId id, std::size_t most_blocks) { return file(id).room_ahead(most_blocks); }
    bool output_full(OutputId id) const { return file(id).full(); }
    // Every byte given to the file so far.
    std::uint64_t output_length(OutputId id) const { return file(id).length(); }
    // The file never grows past `bytes` (take_rest_at_once).
    void output_at_most(OutputId id, std::uint64_t bytes) { file(id).set_most_length(bytes); }
    // A failing write-out closed the file: its channel is free.
    bool output_failed(OutputId id) const { return file(id).failed(); }
    // The output buffer is full and a byte arrives at the write of `site`:
    // the buffer becomes a write-out. Raises as that write-out would.
    void write_out_due(OutputId id, Site site) {
        OutputFile& f = file(id);
        const bool held = &f == output_ && !unbatched();
        if (!f.fall_due(site, console_mark()) || !held) write_out_now(f, held);
    }
    // The closing write-out (what is buffered, cutting the file when nothing
    // was written out yet), then the file is closed and goes. Raises the
    // write-out's error, or the close's.
    void close_output(OutputId id, Site site);
    // The file goes unwritten (its channel table is destroyed unclosed).
    void drop_output(OutputId id);

    // ---- The hand-over.
    // Everything gathered to the kernel. Raises the error of a held write-out
    // that fails, as that write-out would have raised it.
    void hand_over();
    // The keyboard poll's hand-over. No room of the loop is outstanding
    // there, so the held file's ring starts again at its first block: the
    // write-outs of the next stretch go in one write.
    void hand_over_at_poll() {
        hand_over();
        if (output_ != nullptr) output_->start_ring_again();
    }
    // True when the loop should come to a keyboard poll (and so hand over):
    // enough is gathered, or a break, a stop or a quit waits there.
    bool hand_over_due() const { return poll_is_due() || gathered_at_least(hand_over_bytes); }
    // At least `bytes` of console output or of held write-outs are gathered.
    bool gathered_at_least(std::size_t bytes) const {
        return console_.size() >= bytes || (output_ != nullptr && output_->held_bytes() >= bytes);
    }
    // How the last hand-over with held write-outs wrote: the free order, or
    // the kept one (invariant 3). For the tests, which show both.
    bool last_order_free() const { return last_order_free_; }

    // Two of the run's files are one: hands over, and gathers nothing from here on.
    void go_unbatched();
    bool unbatched() const { return mode_ == Mode::unbatched; }

private:
    enum class Order { free, kept };
    // Before a stop or a quit, where the user can look at the files: the
    // held file shows what it would show had its first write-out cut it
    // (output_file.hpp, invariant 8), unless a write-out is under way.
    void settle_files() override;
    struct Pin {
        std::uint64_t console_mark = 0;  // the first console byte of an item
        std::uint64_t output_length = 0;  // the output at that item's step
    };

    // The output at the step of the console bytes made now.
    std::uint64_t output_at_step() const;
    void note_pin() {
        if (pins_items()) add_pin_at(console_mark(), output_at_step());
    }
    OutputFile& file(OutputId id) const {
        assert(id < outputs_.size() && outputs_[id] && "an output file that is not open");
        return *outputs_[id];
    }
    // A write-out that is not held, or that the ring cannot hold: written out
    // now, after everything made before it.
    void write_out_now(OutputFile& file, bool held);
    // A console write gave way: the output file keeps `length` bytes and takes no more.
    void cut_output(std::uint64_t length);
    // False where they ended early: pinned, or a device gave way.
    bool write_outs(OutputFile& file, Order order);
    // Console bytes up to `mark` to the kernel. False when a break made the
    // console give way (the moment is pinned then, and the rest dropped).
    bool let_out_to(std::uint64_t mark);
    // The queue empty, its mark where the console bytes let out end: the
    // bytes made after the moment never happened.
    void drop_console();
    // The order of this hand-over (invariant 3), with the room it reserved.
    Order order_for(OutputFile& file);
    bool reserve_console_room(std::uint64_t ahead);
    // Where nothing else of the run takes room, for speed alone (the order is
    // free either way): the room of all the file can still come to.
    void take_rest_at_once(OutputFile& file);
    // Invariant 8: what this hand-over reserved and did not write goes back.
    void give_back_reserved();
    void pin_at(std::uint64_t mark);
    // A write-out that failed: the console bytes made before it go out
    // first, and the failure ends the run. Where the console gives way
    // before them, the write-out never fell due: the moment is pinned
    // there, and the return tells the hand-over to go on with what the
    // file holds by then.
    void fail(OutputFile& file, const OutputFile::WriteHeldResult& written);
    WriteResult write_console_bytes(const char* bytes, std::size_t count, bool serve_stops);
    // A regular console's bytes a disk block at a time (invariant 3).
    WriteResult write_console_by_blocks(const char* bytes, std::size_t count, const WriteOptions& options);

    int console_fd_;
    Mode mode_;
    bool console_regular_ = false;    // standard output takes room on a disk
    bool console_can_block_ = false;  // a pipe, a terminal, a socket: a reader may not read
    bool console_pipe_ = false;       // a pipe or FIFO: its pages filled as one-byte writes fill them
    bool console_failed_ = false;
    bool waited_in_vain_ = false;     // a console write gave way: later ones do at once
    bool console_by_blocks_ = false;  // the kept order met a disk near its end (invariant 3)
    std::uint64_t console_block_bytes_ = 4096;  // the regular console's disk block
    std::optional<FileId> console_id_;
    PipePages console_pages_;
    ByteBuffer console_;          // gathered, not yet let out
    std::uint64_t let_out_mark_ = 0;  // console bytes let out so far
    std::uint64_t base_mark_ = 0;  // the mark of the first byte in console_
    std::vector<Pin> pins_;       // of the gathered console bytes, where the console can block
    std::optional<std::uint64_t> step_output_;  // see AtStep
    std::vector<std::unique_ptr<OutputFile>> outputs_;  // by OutputId; null once closed
    OutputFile* output_ = nullptr;  // the held one of them (invariant 1), null when none is
    bool handing_over_ = false;
    bool gave_way_inside_ = false;  // invariant 7
    bool last_order_free_ = false;
    // The console's room reserved by this hand-over, up to this offset of it
    // (invariant 8); -1: none.
    off_t console_reserved_end_ = -1;
    std::uint64_t file_size_limit_ = UINT64_MAX;  // RLIMIT_FSIZE, read once
};

}  // namespace rt
