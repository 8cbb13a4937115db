#include "rt/files/channels.hpp"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <new>
#include <string>

#include "rt/console/console.hpp"
#include "rt/sys/errno_map.hpp"
#include "rt/files/names.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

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
    int fd = -1;
    do {
        fd = sys.open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A FIFO or a socket is no file for a channel: refused as a directory is.
bool no_channel_file(mode_t mode) { return S_ISDIR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

// The open found a FIFO without a reader, or a socket (both ENXIO).
bool is_fifo_or_socket(const std::string& path) {
    struct stat st {};
    return sys.stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// A refusal after which an open for records tries the next weaker access.
bool is_refusal(int e) { return e == EACCES || e == EPERM || e == EROFS || e == ETXTBSY; }

// The DOS read-only attribute: the owner may not write.
bool read_only_attribute(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

bool seek_failure(int e) { return e == EINVAL || e == EOVERFLOW || e == ESPIPE; }

}  // namespace

Channels::~Channels() {
    for (auto& entry : table_)
        if (entry) sys.close(entry->fd);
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
    const std::string path = resolve_name(name);
    if (number < 1 || number > last_number) raise_error(err::bad_channel, site);
    if (slot(number) != nullptr) raise_error(err::already_open, site);
    const FileOp op = mode == ChannelMode::sequential ? FileOp::open_sequential : FileOp::open_other;

    Access access = mode == ChannelMode::records      ? Access::read_write
                    : mode == ChannelMode::sequential ? Access::write_only
                                                      : Access::read_only;
    int fd = open_retrying(path, open_flags(access));
    if (fd < 0 && errno == ENOENT) {
        // A missing file is created empty and opened again, even for reading.
        const int created = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (created < 0 && errno != EEXIST) raise_error(run_error_for(errno, op), site);
        if (created >= 0) sys.close(created);
        fd = open_retrying(path, open_flags(access));
    }
    while (fd < 0 && mode == ChannelMode::records && is_refusal(errno) && access != Access::read_only) {
        access = access == Access::read_write ? Access::write_only : Access::read_only;
        fd = open_retrying(path, open_flags(access));
    }
    if (fd < 0 && errno == ENXIO && is_fifo_or_socket(path)) raise_error(err::path_access, site);
    if (fd < 0) raise_error(run_error_for(errno, op), site);

    struct stat st {};
    if (sys.fstat(fd, &st) != 0) {
        const int saved = errno;
        sys.close(fd);
        raise_error(run_error_for(saved, op), site);
    }
    if (no_channel_file(st.st_mode)) {
        sys.close(fd);
        raise_error(err::path_access, site);
    }
    if (read_only_attribute(st) && access != Access::read_only) {
        // Honoured for every user, root included, as DOS did.
        sys.close(fd);
        if (mode != ChannelMode::records) raise_error(err::path_access, site);
        access = Access::read_only;
        fd = open_retrying(path, O_RDONLY);
        if (fd < 0) raise_error(run_error_for(errno, op), site);
    }
    if (S_ISCHR(st.st_mode)) {
        // A device such as /dev/null is used as it is, with blocking writes.
        const int flags = sys.fcntl_getfl(fd);
        if (flags >= 0) sys.fcntl_setfl(fd, flags & ~O_NONBLOCK);
    }

    Channel ch;
    ch.mode = mode;
    ch.access = access;
    ch.fd = fd;
    if (mode == ChannelMode::sequential) {
        ch.hold_limit = gathering_on() ? held_blocks : 1;
        ch.buffer.reset(new (std::nothrow) char[ch.hold_limit * block_bytes]);
        ch.dues.reset(new (std::nothrow) Due[ch.hold_limit]);
        // A device (such as /dev/null) has no length to cut.
        ch.truncation_pending = S_ISREG(st.st_mode);
        ch.ordered = console_ != nullptr && console_->shares_room_with(st);
        if (!ch.buffer || !ch.dues) {
            sys.close(fd);
            raise_error(err::out_of_memory, site);
        }
    } else if (mode == ChannelMode::byte_access) {
        ch.window.reset(new (std::nothrow) char[window_bytes]);
        if (!ch.window) {
            sys.close(fd);
            raise_error(err::out_of_memory, site);
        }
    }
    table_[static_cast<std::size_t>(number)] = std::move(ch);
}

std::int32_t Channels::length(int number, Site site) {
    const Channel* ch = slot(number);
    if (ch == nullptr) raise_error(err::bad_channel, site);
    struct stat st {};
    if (sys.fstat(ch->fd, &st) != 0) {
        const int saved = errno;
        raise_error(seek_failure(saved) ? err::bad_record : run_error_for(saved, FileOp::io), site);
    }
    if (st.st_size > INT32_MAX) raise_error(err::overflow, site);
    return static_cast<std::int32_t>(st.st_size);
}

void Channels::read_slow(Channel& ch, std::int64_t offset, std::span<char> var, Site site) {
    if (var.empty()) return;
    const auto want = static_cast<std::int64_t>(var.size());
    const bool known = ch.window && offset >= ch.window_start &&
                       (ch.window_reaches_end || offset + want <= ch.window_start + ch.window_valid);
    char* target = var.data();
    std::int64_t capacity = want;
    std::int64_t start = offset;
    if (!known) {
        if (ch.window && want <= static_cast<std::int64_t>(window_bytes / 2)) {
            // Refill the window from the block that holds the position.
            start = offset & ~std::int64_t{4095};
            target = ch.window.get();
            capacity = static_cast<std::int64_t>(window_bytes);
        }
        std::int64_t got = 0;
        while (got < capacity) {
            const ssize_t n = sys.pread(ch.fd, target + got, static_cast<std::size_t>(capacity - got),
                                        static_cast<off_t>(start + got));
            if (n > 0) {
                got += n;
                continue;
            }
            if (n == 0) break;
            const int saved = errno;
            if (saved == EINTR) continue;
            if (target == ch.window.get()) ch.window_valid = 0;
            raise_error(seek_failure(saved) ? err::bad_record : run_error_for(saved, FileOp::io), site);
        }
        if (target != ch.window.get()) {
            // Read straight into the variable, the rest zero-filled.
            std::memset(var.data() + got, 0, static_cast<std::size_t>(want - got));
            return;
        }
        ch.window_start = start;
        ch.window_valid = got;
        ch.window_reaches_end = got < capacity;
    }
    const std::int64_t from = offset - ch.window_start;
    const std::int64_t available = std::max<std::int64_t>(0, std::min(want, ch.window_valid - from));
    if (available > 0) std::memcpy(var.data(), ch.window.get() + from, static_cast<std::size_t>(available));
    std::memset(var.data() + available, 0, static_cast<std::size_t>(want - available));
}

std::span<const char> Channels::window_at(int number, std::int32_t position, Site site) {
    char probe[1];
    read_at(number, position, probe, site);  // the errors, and the window over the position
    const Channel& ch = *slot(number);
    const std::int64_t from = std::int64_t{position} - 1 - ch.window_start;
    if (!ch.window || from < 0 || from >= ch.window_valid) return {};
    return {ch.window.get() + from, static_cast<std::size_t>(ch.window_valid - from)};
}

void Channels::close_all(Site site) {
    for (int number = 1; number <= last_number; ++number) close(number, site);
}

void delete_if_exists(std::string_view name, Site site) {
    const std::string path = resolve_name(name);
    struct stat st {};
    if (sys.lstat(path.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return;
    if (S_ISREG(st.st_mode) && read_only_attribute(st)) raise_error(err::path_access, site);
    if (sys.unlink(path.c_str()) != 0) raise_error(run_error_for(errno, FileOp::remove), site);
}

}  // namespace rt
