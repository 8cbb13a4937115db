#include "rt/files/channels.hpp"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <string>

#include "rt/files/names.hpp"
#include "rt/files/new_file.hpp"
#include "rt/sys/close_file.hpp"
#include "rt/sys/errno_map.hpp"
#include "rt/sys/sys.hpp"

namespace rt {
namespace {

int open_flags(Access access) {
    switch (access) {
    case Access::read_write: return O_RDWR;
    case Access::write_only: return O_WRONLY;
    case Access::read_only: return O_RDONLY;
    }
    return O_RDONLY;
}

// Opens without ever blocking: a FIFO waiting for its other end (or a
// device that waits for a carrier) would hold the run for good.
int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
    return retry_eintr([&] { return sys.open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode); });
}

// A FIFO or a socket is no file for a channel: refused as a directory is.
bool no_channel_file(mode_t mode) { return S_ISDIR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

// The open found a FIFO without a reader, or a socket (both ENXIO).
bool is_fifo_or_socket(const std::string& path) {
    struct stat st {};
    return retry_eintr([&] { return sys.stat(path.c_str(), &st); }) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// A refusal after which an open for records tries the next weaker access.
bool is_refusal(int e) { return e == EACCES || e == EPERM || e == EROFS || e == ETXTBSY; }

// The DOS read-only attribute: the owner may not write.
bool read_only_attribute(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

bool seek_failure(int e) { return e == EINVAL || e == EOVERFLOW || e == ESPIPE; }

Access access_for(ChannelMode mode) {
    switch (mode) {
    case ChannelMode::records: return Access::read_write;
    case ChannelMode::sequential: return Access::write_only;
    case ChannelMode::byte_access: return Access::read_only;
    }
    return Access::read_only;
}

}  // namespace

// An open file, not yet a channel.
struct Channels::Opened {
    int fd = -1;
    bool created = false;
    bool made_file = false;
    Access access = Access::read_only;
    struct stat st {};
};

Channels::Channels(Gather& gather, Names& names) : gather_(gather), names_(names) {}

Channels::~Channels() {
    for (auto& entry : table_) {
        if (!entry) continue;
        if (entry->output) {
            gather_.drop_output(*entry->output);
        } else if (!entry->made_file) {
            sys.close(entry->fd);
        }
    }
    if (made_.fd >= 0) sys.close(made_.fd);
}

void Channels::keep_made_file(std::string_view name, int fd) {
    close_made_file();
    made_ = MadeFile{names_.resolve(name), fd};
}

void Channels::close_made_file() {
    if (made_.fd < 0) return;
    sys.close(made_.fd);  // read only from here on: nothing to report
    made_ = MadeFile{};
}

std::optional<Access> Channels::access(int number) const {
    const Channel* ch = slot(number);
    if (ch == nullptr) return std::nullopt;
    return ch->access;
}

void Channels::open_records(std::string_view name, int number, Site site) {
    open(name, number, ChannelMode::records, site);
}
void Channels::open_sequential(std::string_view name, int number, Site site) {
    open(name, number, ChannelMode::sequential, site);
}
void Channels::open_byte_access(std::string_view name, int number, Site site) {
    open(name, number, ChannelMode::byte_access, site);
}

void Channels::open(std::string_view name, int number, ChannelMode mode, Site site) {
    const std::string path = names_.resolve(name);
    if (number < 1 || number > last_number) raise_error(err::bad_channel, site);
    if (slot(number) != nullptr) raise_error(err::already_open, site);
    const FileOp op = mode == ChannelMode::sequential ? FileOp::open_sequential : FileOp::open_other;

    Opened file;
    file.access = access_for(mode);
    if (made_.fd >= 0 && path == made_.path && mode != ChannelMode::sequential) {
        // The open for records only measures it; the open for byte access,
        // the last of the working copy, takes it over and closes it.
        file.fd = made_.fd;
        file.made_file = mode == ChannelMode::records;
        if (!file.made_file) made_ = MadeFile{};
    } else {
        file.fd = open_retrying(path, open_flags(file.access));
    }
    if (file.fd < 0 && errno == ENOENT) {
        // A missing file is made empty, even for reading, by an open with the
        // channel's own access: an empty file made and opened again, with
        // nothing in between that anyone could tell.
        file.fd = open_retrying(path, open_flags(file.access) | O_CREAT | O_EXCL, 0666);
        if (file.fd >= 0) {
            names_.note(path);
            file.created = true;
        } else if (errno == EEXIST) {
            file.fd = open_retrying(path, open_flags(file.access));
        } else {
            raise_error(run_error_for(errno, op), site);
        }
    }
    while (file.fd < 0 && mode == ChannelMode::records && is_refusal(errno) && file.access != Access::read_only) {
        file.access = file.access == Access::read_write ? Access::write_only : Access::read_only;
        file.fd = open_retrying(path, open_flags(file.access));
    }
    if (file.fd < 0) {
        // Saved before the look at what the name is, which sets errno anew.
        const int saved = errno;
        if (saved == ENXIO && is_fifo_or_socket(path)) raise_error(err::path_access, site);
        raise_error(run_error_for(saved, op), site);
    }

    // A channel's own descriptor goes with a failed open; the kept working
    // copy's stays kept.
    const auto let_go = [&] {
        if (!file.made_file) sys.close(file.fd);
    };
    if (retry_eintr([&] { return sys.fstat(file.fd, &file.st); }) != 0) {
        const int saved = errno;
        let_go();
        raise_error(run_error_for(saved, op), site);
    }
    if (file.created) keep_owner_write(file.fd, file.st);
    if (no_channel_file(file.st.st_mode)) {
        let_go();
        raise_error(err::path_access, site);
    }
    if (read_only_attribute(file.st) && file.access != Access::read_only) {
        // Honoured for every user, root included, as DOS did.
        let_go();
        file.made_file = false;
        if (mode != ChannelMode::records) raise_error(err::path_access, site);
        file.access = Access::read_only;
        file.fd = open_retrying(path, O_RDONLY);
        if (file.fd < 0) raise_error(run_error_for(errno, op), site);
    }
    if (S_ISCHR(file.st.st_mode)) {
        // A device such as /dev/null is used as it is, with blocking writes.
        const int flags = sys.fcntl_getfl(file.fd);
        if (flags >= 0) sys.fcntl_setfl(file.fd, flags & ~O_NONBLOCK);
    }
    table_[static_cast<std::size_t>(number)] = make_channel(file, mode, site);
}

Channels::Channel Channels::make_channel(const Opened& opened, ChannelMode mode, Site site) {
    Channel ch;
    ch.mode = mode;
    ch.access = opened.access;
    ch.fd = opened.fd;
    ch.created = opened.created;
    ch.made_file = opened.made_file;
    try {
        notice_same_file(ch, opened);
    } catch (const RunEnd&) {
        // Going unbatched hands over, and a held write-out may fail there:
        // the file being opened is no channel yet, so it goes here.
        if (!opened.made_file) sys.close(opened.fd);
        throw;
    }
    if (mode == ChannelMode::sequential) {
        ch.output = gather_.open_output(opened.fd, opened.st, site);
    } else if (mode == ChannelMode::byte_access && !reads_exactly_) {
        if (!ch.window.allocate()) {
            if (!opened.made_file) sys.close(opened.fd);
            raise_error(err::out_of_memory, site);
        }
    }
    return ch;
}

void Channels::notice_same_file(Channel& ch, const Opened& opened) {
    // Where standard output is a regular file, another name of it may be a
    // file of the run's, and device and inode do not prove every two files
    // apart there (file_place.hpp). Otherwise they do: every place stays
    // plain, without the look at its file system.
    const bool console_file = gather_.console_is_file();
    if (console_file && !console_place_) {
        struct stat st {};
        if (retry_eintr([&] { return sys.fstat(gather_.console_fd(), &st); }) == 0) console_place_ = place_of(gather_.console_fd(), st);
    }
    ch.place = console_file ? place_of(opened.fd, opened.st) : FilePlace{file_id(opened.st)};
    bool same = gather_.console_id() == ch.place.id || (console_place_ && may_be_one_file(ch.place, *console_place_));
    for (const auto& entry : table_)
        if (entry && may_be_one_file(ch.place, entry->place)) same = true;
    if (!same || reads_exactly_) return;
    // Reads must see the run's own writes, as on DOS: nothing is gathered
    // or read ahead from here on.
    reads_exactly_ = true;
    gather_.go_unbatched();
    for (auto& entry : table_)
        if (entry) entry->window.drop();
}

std::int32_t Channels::length(int number, Site site) {
    const Channel* ch = slot(number);
    if (ch == nullptr) raise_error(err::bad_channel, site);
    struct stat st {};
    if (retry_eintr([&] { return sys.fstat(ch->fd, &st); }) != 0) {
        const int saved = errno;
        raise_error(seek_failure(saved) ? err::bad_record : run_error_for(saved, FileOp::io), site);
    }
    if (st.st_size > INT32_MAX) raise_error(err::overflow, site);
    return static_cast<std::int32_t>(st.st_size);
}

void Channels::read_slow(Channel& ch, std::int64_t offset, std::span<char> var, Site site) {
    if (var.empty()) return;
    int error = 0;
    if (ch.window.knows(offset, var.size())) {
        ch.window.serve(offset, var);
    } else if (ch.window.present() && var.size() <= ReadWindow::window_bytes / 2) {
        error = ch.window.refill(ch.fd, offset);
        if (error == 0) ch.window.serve(offset, var);
    } else {
        error = read_exactly(ch.fd, offset, var);
    }
    if (error != 0) raise_error(seek_failure(error) ? err::bad_record : run_error_for(error, FileOp::io), site);
}

std::span<const char> Channels::window_at(int number, std::int32_t position, Site site) {
    char probe[1];
    read_at(number, position, probe, site);  // the errors, and the window over the position
    return slot(number)->window.from(std::int64_t{position} - 1);
}

void Channels::write_slow(int number, std::string_view text, Site site) {
    Channel* ch = slot(number);
    if (ch == nullptr) raise_error(err::bad_channel, site);
    if (text.empty()) return;
    if (ch->mode != ChannelMode::sequential) raise_error(err::bad_mode, site);
    const Gather::OutputId file = *ch->output;
    if (text.size() == 1) {
        // The loop's one byte at a full buffer.
        gather_.write_out_due(file, site);
        if (!gather_.output_failed(file)) {
            gather_.output_room(file)[0] = text[0];
            gather_.output_commit(file, 1);
        }
        return;
    }
    while (!text.empty()) {
        if (gather_.output_full(file)) gather_.write_out_due(file, site);
        if (gather_.output_failed(file)) return;
        const std::span<char> room = gather_.output_room(file);
        const std::size_t take = std::min(room.size(), text.size());
        std::memcpy(room.data(), text.data(), take);
        gather_.output_commit(file, take);
        text.remove_prefix(take);
    }
}

void Channels::close(int number, Site site) {
    if (number < 1 || number > last_number) return;
    auto& entry = table_[static_cast<std::size_t>(number)];
    if (!entry) return;
    // The channel is free before anything can fail.
    Channel ch = std::move(*entry);
    entry.reset();
    if (ch.output) {
        gather_.close_output(*ch.output, site);
        return;
    }
    if (ch.made_file) return;  // kept for the next open of the working copy
    // Nothing was written through it: its close has no write-back to report.
    if (const int error = close_file(ch.fd, false); error != 0) raise_error(run_error_for(error, FileOp::io), site);
}

void Channels::close_all(Site site) {
    for (int number = 1; number <= last_number; ++number) close(number, site);
    close_made_file();
}

void delete_if_exists(Names& names, std::string_view name, Site site) {
    const std::string path = names.resolve(name);
    struct stat st {};
    if (retry_eintr([&] { return sys.lstat(path.c_str(), &st); }) != 0) return;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return;
    if (S_ISREG(st.st_mode) && read_only_attribute(st)) raise_error(err::path_access, site);
    if (retry_eintr([&] { return sys.unlink(path.c_str()); }) != 0) raise_error(run_error_for(errno, FileOp::remove), site);
    names.forget(path);
}

}  // namespace rt
