// Numbered file channels: the tool's only way to its files once the working
// copy is made. Every failure raises its run-time error (run_end.hpp); no
// operation hands a failure back to its caller.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rt/base/run_end.hpp"
#include "rt/files/file_place.hpp"
#include "rt/files/names.hpp"
#include "rt/files/read_window.hpp"
#include "rt/output/gather.hpp"

namespace rt {

enum class ChannelMode { records, sequential, byte_access };
enum class Access { read_write, write_only, read_only };

class Channels {
public:
    static constexpr int last_number = 255;
    static constexpr std::size_t block_bytes = OutputFile::block_bytes;  // one write-out

    // The output files are the gather's, which may hold their write-outs
    // (gather.hpp); the names resolve through the run's `names`.
    Channels(Gather& gather, Names& names);
    Channels(const Channels&) = delete;
    Channels& operator=(const Channels&) = delete;
    // Releases the files of channels still open without a write-out; a run
    // closes its channels through close_all before it ends.
    ~Channels();

    // The working copy, made before any channel was open and still open at
    // `fd` for reading and writing: the opens for records and for byte
    // access of `name` take it as their file (the same file opened again,
    // with nothing in between that anyone could tell), so that it is opened
    // once and is readable whatever umask made it. The byte access's channel
    // closes it; close_all, where that never came.
    void keep_made_file(std::string_view name, int fd);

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

    // For a loop that reads and writes in runs instead of a call per byte:
    // the bytes of the file from `position` on that the read-ahead window
    // holds (refilled when the position lies outside it; empty at the end of
    // the file, and where reads are exact), with the errors of read_at.
    std::span<const char> window_at(int number, std::int32_t position, Site site);
    // The room ahead of a sequential channel's output buffer, of many blocks
    // (OutputFile::room_ahead; empty when the buffer is full: the next byte
    // then goes through write, which writes out first), and the count of
    // bytes put there, appended as by write: committed a block at a time,
    // each full block made due at the write of `site`, as a byte arriving at
    // that write would have made it due.
    std::span<char> output_room_ahead(int number, std::size_t most_blocks, Site site) {
        return gather_.output_room_ahead(sequential_output(number, site), most_blocks);
    }
    void commit_output(int number, std::size_t count) { gather_.output_commit(*slot(number)->output, count); }
    void output_falls_due(int number, Site site) { gather_.write_out_due(sequential_output(number, site), site); }
    // Every byte given to a sequential channel so far.
    std::uint64_t output_length(int number) const { return gather_.output_length(*slot(number)->output); }
    // What the run knows of a sequential channel's file: it never grows past
    // `bytes` (the disk's room may then be taken for it at once).
    void output_at_most(int number, std::uint64_t bytes) { gather_.output_at_most(*slot(number)->output, bytes); }

    // Two of the run's files are one file (or standard output is one of them):
    // from then on every read goes to the file, so that it sees the run's own
    // writes, and nothing is gathered.
    bool reads_exactly() const { return reads_exactly_; }

    // The gather that the write-outs go through.
    Gather& gather() const { return gather_; }
    // The run's names, which the channels' names resolve through.
    Names& names() const { return names_; }

    bool is_open(int number) const { return slot(number) != nullptr; }
    // The open of channel `number` created its file (it was missing).
    bool created_file(int number) const {
        const Channel* ch = slot(number);
        return ch != nullptr && ch->created;
    }
    std::optional<Access> access(int number) const;

private:
    struct Channel {
        ChannelMode mode = ChannelMode::byte_access;
        Access access = Access::read_only;
        int fd = -1;  // the gather's for sequential writing
        FilePlace place{};
        bool created = false;  // the open made the file, which was missing
        bool made_file = false;  // the fd is the kept working copy's, lent: not closed with the channel
        std::optional<Gather::OutputId> output;  // sequential writing: the gather's output file
        ReadWindow window;                    // byte access
    };
    struct Opened;

    // A channel whose write-out failed is free: found as none. (One whose
    // device gave way to a break stays open until the break is served, and
    // what is written to it goes nowhere.)
    const Channel* slot(int number) const {
        if (number < 1 || number > last_number) return nullptr;
        const auto& entry = table_[static_cast<std::size_t>(number)];
        if (!entry || (entry->output && gather_.output_failed(*entry->output))) return nullptr;
        return &*entry;
    }
    Channel* slot(int number) {
        return const_cast<Channel*>(static_cast<const Channels*>(this)->slot(number));
    }

    // The output file of a channel open for sequential writing, with the
    // errors of write for any other.
    Gather::OutputId sequential_output(int number, Site site) {
        Channel* ch = slot(number);
        if (ch == nullptr) raise_error(err::bad_channel, site);
        if (ch->mode != ChannelMode::sequential) raise_error(err::bad_mode, site);
        return *ch->output;
    }
    void open(std::string_view name, int number, ChannelMode mode, Site site);
    Channel make_channel(const Opened& opened, ChannelMode mode, Site site);
    void notice_same_file(Channel& ch, const Opened& opened);
    void write_slow(int number, std::string_view text, Site site);
    void read_slow(Channel& ch, std::int64_t offset, std::span<char> var, Site site);

    // The kept working copy (keep_made_file); fd -1 when none is kept.
    struct MadeFile {
        std::string path;
        int fd = -1;
    };
    void close_made_file();

    Gather& gather_;
    Names& names_;
    MadeFile made_;
    bool reads_exactly_ = false;
    std::optional<FilePlace> console_place_;  // standard output's, where it is a regular file
    std::array<std::optional<Channel>, last_number + 1> table_{};
};

inline void Channels::read_at(int number, std::int32_t position, std::span<char> var, Site site) {
    if (position < 1) raise_error(err::bad_record, site);
    Channel* ch = slot(number);
    if (ch == nullptr) raise_error(err::bad_channel, site);
    if (ch->mode == ChannelMode::sequential) raise_error(err::bad_mode, site);
    const std::int64_t offset = std::int64_t{position} - 1;
    if (ch->window.holds(offset, var.size())) {
        ch->window.copy(offset, var);
        return;
    }
    read_slow(*ch, offset, var, site);
}

inline void Channels::write(int number, std::string_view text, Site site) {
    Channel* ch = slot(number);
    if (ch != nullptr && ch->output) {
        const std::span<char> room = gather_.output_room(*ch->output);
        if (text.size() <= room.size()) {
            std::memcpy(room.data(), text.data(), text.size());
            gather_.output_commit(*ch->output, text.size());
            return;
        }
    }
    write_slow(number, text, site);
}

// Deletes the file `name` if a plain or read-only file (or a symbolic link)
// of that name exists; its absence is no error. Raises 75 when the deletion
// is refused (a read-only file among them), 53 when it fails otherwise.
void delete_if_exists(Names& names, std::string_view name, Site site);

}  // namespace rt
