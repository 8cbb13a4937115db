// The one seam between the run-time layer and the host.
//
// Every system call that the channels, the working copy, the console, the
// keyboard and the table maker make goes through `sys`, a table of plain
// function pointers that default to the real calls. A test swaps one entry
// at a time, through a SysOverride, to drive an errno path without root tricks or
// a broken disk. Only the signal dispositions, masks and timers stay
// outside: they are the run's own state, set once, and a test drives them
// with real signals. (The waits that let signals through do go through the
// seam, as ppoll: a test can play the terminal or the pipe they wait for.)
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

struct winsize;

namespace rt {

struct Sys {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t count);
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    // A write that takes what the object takes now and never waits
    // (pwritev2, RWF_NOWAIT): EAGAIN where it would wait, EOPNOTSUPP where
    // the object cannot say (a terminal).
    ssize_t (*write_nowait)(int fd, const void* buf, size_t count);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*ftruncate)(int fd, off_t length);
    // Room for `length` bytes from `offset` on (mode FALLOC_FL_KEEP_SIZE: the
    // file's length stays): the disk cannot refuse them any more.
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*fstat)(int fd, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*fstatvfs)(int fd, struct statvfs* vfs);  // the free room of a file's file system
    int (*fstatfs)(int fd, struct statfs* fs);     // the kind of a file's file system
    int (*statx)(int dir_fd, const char* path, int flags, unsigned mask, struct statx* st);
    int (*unlink)(const char* path);
    int (*rename)(const char* from, const char* to);
    ssize_t (*copy_file_range)(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len,
                               unsigned flags);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    int (*flock)(int fd, int operation);
    int (*fcntl_setfl)(int fd, int flags);  // fcntl(fd, F_SETFL, flags)
    int (*fcntl_getfl)(int fd);             // fcntl(fd, F_GETFL)
    int (*fcntl_getfd)(int fd);             // fcntl(fd, F_GETFD): -1 (EBADF) for a closed descriptor
    int (*fcntl_dupfd)(int fd, int lowest);  // fcntl(fd, F_DUPFD_CLOEXEC, lowest)
    int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
    // A wait that lets the signals of `mask` through while it waits (the
    // one wait a signal must be able to end without a timer: write_fully.hpp).
    int (*ppoll)(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask);
    int (*getrlimit)(int resource, struct rlimit* limit);
    // The clock of monotonic_ns: the waits of a write that gives way, the
    // bounds of a cursor question, and the maker's temporary names.
    int (*clock_gettime)(clockid_t clock, struct timespec* now);
    int (*nanosleep)(const struct timespec* wait, struct timespec* left);
    // The terminal.
    int (*isatty)(int fd);
    int (*window_size)(int fd, struct winsize* size);  // ioctl(fd, TIOCGWINSZ, size)
    int (*input_queued)(int fd, int* bytes);           // ioctl(fd, FIONREAD, bytes)
    // ioctl(fd, TIOCSTI, byte): one byte into the terminal's input, as if
    // typed. The kernel may refuse it (EIO where legacy TIOCSTI is off and
    // the process lacks CAP_SYS_ADMIN, EPERM on a terminal not its own).
    int (*insert_input)(int fd, const char* byte);
    int (*tcgetattr)(int fd, struct termios* modes);
    int (*tcsetattr)(int fd, int when, const struct termios* modes);
    int (*tcflush)(int fd, int queue);
    pid_t (*tcgetpgrp)(int fd);
    // The table maker's writes of a table file.
    int (*fchmod)(int fd, mode_t mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fsync)(int fd);
    ssize_t (*readlink)(const char* path, char* buf, size_t size);
};

// The real calls, for a test that wraps one of them.
extern const Sys real_sys;

// The only hand that changes the table in force: a test's scope changes
// entries through it (`seam->write = ...`), and its end puts the whole
// table back as it found it.
class SysOverride {
public:
    SysOverride() : saved_(table_) {}
    SysOverride(const SysOverride&) = delete;
    SysOverride& operator=(const SysOverride&) = delete;
    ~SysOverride() { table_ = saved_; }

    Sys* operator->() { return &table_; }
    static constexpr const Sys& in_force() { return table_; }

private:
    static Sys table_;
    Sys saved_;
};

// The table in force, which the code calls through and cannot change.
inline constexpr const Sys& sys = SysOverride::in_force();

// The one retry for EINTR, where the errno table says a call is retried:
// `call` again while it fails (-1) with EINTR. Never around close: a close
// that a signal interrupts has closed all the same.
template <typename Call>
auto retry_eintr(Call&& call) {
    auto result = call();
    while (result == -1 && errno == EINTR) result = call();
    return result;
}

// The monotonic clock in nanoseconds, through the seam: a test can let the
// time pass without waiting itself.
inline std::int64_t monotonic_ns() {
    struct timespec now {};
    sys.clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace rt
