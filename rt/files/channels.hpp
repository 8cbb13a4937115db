// Numbered file channels: the tool's only way to its files once the working
// copy is made. Every failure raises its run-time error (run_end.hpp); no
// operation hands a failure back to its caller.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "rt/output/hand_over.hpp"
#include "rt/base/run_end.hpp"

namespace rt {

class ConsoleDevice;

enum class ChannelMode { records, sequential, byte_access };
enum class Access { read_write, write_only, read_only };

// Output as if unbuffered: a sequential channel holds its full blocks
// instead of writing each one out when the next byte arrives, and the
// hand-over writes them together. Each held block keeps the code location of
// the write that would have written it out and the console mark of that
// moment, so a failing write shows the failure of that one write-out.
class Channels final : public HandOver {
public:
    static constexpr int last_number = 255;
    static constexpr std::size_t block_bytes = 512;        // one write-out
    static constexpr std::size_t window_bytes = 64 * 1024;  // read-ahead of a byte channel
    static constexpr std::size_t held_blocks = 512;         // at most, then they are handed over
    // A run's loop hands over once this many blocks are held.
    static constexpr std::size_t hand_over_blocks = 256;

    Channels() = default;
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;
    // Releases the files of channels still open without a write-out; a run
    // closes its channels through close_all before it ends.
    ~Channels();

    // The three open forms. A missing file is created empty first, for byte
    // access too. Raises 55 on a number in use, 52 on a number outside 1-255,
    // and the mapped error of a refused open; a failed open leaves the number free.
    void open_records(std::string_view name, int number, Site site);
    void open_sequential(std::string_view name, int number, Site site);
    void open_byte_access(std::string_view name, int number, Site site);

    // The file's size as the file system reports it. Raises 52 when the
    // number is not open, 6 for a file of 2 GiB or more.
    std::int32_t length(int number, Site site);

    // Replaces the bytes of `var` with the file's bytes from 1-based
    // `position` on, the ones past the end with 0x00; its length never
    // changes. Raises 63 for a position below 1 (before any other test), 52
    // for a number not open, 54 for a channel open for sequential writing.
    void read_at(int number, std::int32_t position, std::span<char> var, Site site);

    // Appends `text` to the output buffer unchanged; a full buffer is written
    // out when the next byte arrives. Raises 52 for a number not open, 54 for
    // a channel not open for sequential writing, and the write-out's errors
    // (61 at a full disk, after the channel was closed and freed).
    void write(int number, std::string_view text, Site site);

    // Writes out what is buffered (cutting the file when nothing was written
    // out yet) and closes. A number not open is no error. A failure frees the
    // channel before its error is raised.
    void close(int number, Site site);
    void close_all(Site site);

    // The console whose bytes are gathered between the write-outs; null for
    // none. Its marks place every held block among its bytes.
    void attach_console(ConsoleDevice* console) { console_ = console; }
    // Writes every held block out, in order, letting the console's bytes out
    // at their places; then the rest of the console's. A failing write-out
    // lets out only the console bytes before it, forgets the rest, frees its
    // channel and raises its error at its code location.
    void hand_over() override;
    // True when enough is held that the loop should poll (and so hand over).
    bool hand_over_due() const;

    // For a loop that reads and writes in runs instead of a call per byte:
    // the bytes of the file from `position` on that the read-ahead window
    // holds (refilled when the position lies outside it; empty at the end of
    // the file), with the errors of read_at.
    std::span<const char> window_at(int number, std::int32_t position, Site site);
    // The free room of a sequential channel's output buffer (empty when full:
    // the next byte then goes through write, which writes out first), and
    // the count of bytes put there, appended as by write.
    std::span<char> output_room(int number, Site site) {
        Channel* ch = slot(number);
        if (ch == nullptr) raise_error(err::bad_channel, site);
        if (ch->mode != ChannelMode::sequential) raise_error(err::bad_mode, site);
        return {output_buffer(*ch) + ch->fill, block_bytes - ch->fill};
    }
    void commit_output(int number, std::size_t count) { slot(number)->fill += count; }

    bool is_open(int number) const { return slot(number) != nullptr; }
    std::optional<Access> access(int number) const;

private:
    // A held block: the write that would have written it out, and the
    // console mark at that moment.
    struct Due {
        Site site{};
        std::uint64_t console_mark = 0;
    };

    struct Channel {
        ChannelMode mode = ChannelMode::byte_access;
        Access access = Access::read_only;
        int fd = -1;
        // sequential writing: the held blocks, then the output buffer of the
        // next write-out (`fill` bytes at buffer + held * block_bytes)
        std::unique_ptr<char[]> buffer;
        std::unique_ptr<Due[]> dues;
        std::size_t held = 0;
        std::size_t hold_limit = 1;  // 1: every block is written out when due
        std::size_t fill = 0;
        bool truncation_pending = false;  // only a regular file has a length to cut
        bool ordered = false;  // console bytes share this file's disk: keep their order
        // byte access: the read-ahead window, bytes [window_start, window_start + window_valid)
        std::unique_ptr<char[]> window;
        std::int64_t window_start = 0;
        std::int64_t window_valid = 0;
        bool window_reaches_end = false;  // the file ends at window_start + window_valid
    };

    const Channel* slot(int number) const {
        if (number < 1 || number > last_number) return nullptr;
        const auto& entry = table_[static_cast<std::size_t>(number)];
        return entry ? &*entry : nullptr;
    }
    Channel* slot(int number) {
        return const_cast<Channel*>(static_cast<const Channels*>(this)->slot(number));
    }

    void open(std::string_view name, int number, ChannelMode mode, Site site);
    void read_slow(Channel& ch, std::int64_t offset, std::span<char> var, Site site);
    void write_slow(int number, std::string_view text, Site site);
    // The output buffer is full and a byte arrives: the block becomes due.
    void block_due(int number, Channel& ch, Site site);
    // Writes the held blocks of `number` and, for closing, the output buffer
    // as one more write-out at `closing`.
    void write_held(int number, Channel& ch, const Site* closing);
    [[noreturn]] void fail_held(int number, Channel& ch, std::size_t block, int error_number);
    [[noreturn]] void fail_and_free(int number, int error_number, Site site);
    char* output_buffer(Channel& ch) { return ch.buffer.get() + ch.held * block_bytes; }

    std::array<std::optional<Channel>, last_number + 1> table_{};
    ConsoleDevice* console_ = nullptr;
    int holding_ = 0;  // the channel that holds blocks, 0 for none
};

inline void Channels::read_at(int number, std::int32_t position, std::span<char> var, Site site) {
    if (position < 1) raise_error(err::bad_record, site);
    Channel* ch = slot(number);
    if (ch == nullptr) raise_error(err::bad_channel, site);
    if (ch->mode == ChannelMode::sequential) raise_error(err::bad_mode, site);
    const std::int64_t offset = std::int64_t{position} - 1;
    const std::int64_t from = offset - ch->window_start;
    if (ch->window && from >= 0 && from + static_cast<std::int64_t>(var.size()) <= ch->window_valid) {
        std::memcpy(var.data(), ch->window.get() + from, var.size());
        return;
    }
    read_slow(*ch, offset, var, site);
}

inline void Channels::write(int number, std::string_view text, Site site) {
    Channel* ch = slot(number);
    if (ch != nullptr && ch->mode == ChannelMode::sequential && ch->fill + text.size() <= block_bytes) {
        std::memcpy(output_buffer(*ch) + ch->fill, text.data(), text.size());
        ch->fill += text.size();
        return;
    }
    write_slow(number, text, site);
}

// Deletes the file `name` if a plain or read-only file (or a symbolic link)
// of that name exists; its absence is no error. Raises 75 when the deletion
// is refused (a read-only file among them), 53 when it fails otherwise.
void delete_if_exists(std::string_view name, Site site);

}  // namespace rt
