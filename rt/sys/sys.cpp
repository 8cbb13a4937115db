/*
 * Binds each entry of the call table to the host, directly or through a small wrapper. The
 * wrappers neither retry nor translate errors, so a caller sees the call's own result and errno.
 * real_sys keeps these bindings for good; SysOverride::table_ starts as a copy of it, and calls
 * through sys read that copy, so a swapped entry takes effect at the next call.
 */
#include "rt/sys/sys.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>

namespace rt {
namespace {

// The calls whose C signature the table cannot take as it is (variadic,
// or one request of a multiplexing call) get a fixed one.
int posix_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

ssize_t posix_copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len,
                              unsigned flags) {
    return ::copy_file_range(fd_in, off_in, fd_out, off_out, len, flags);
}

ssize_t posix_write_nowait(int fd, const void* buf, size_t count) {
    // The cast only satisfies iovec, whose base pointer is not const; a write just reads the
    // bytes.
    struct iovec piece {const_cast<void*>(buf), count};
    // Offset -1 makes pwritev2 use and advance the current file position, as write does.
    return ::pwritev2(fd, &piece, 1, -1, RWF_NOWAIT);
}

int posix_setfl(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); }
int posix_getfl(int fd) { return ::fcntl(fd, F_GETFL); }
int posix_getfd(int fd) { return ::fcntl(fd, F_GETFD); }
int posix_dupfd(int fd, int lowest) { return ::fcntl(fd, F_DUPFD_CLOEXEC, lowest); }
int posix_window_size(int fd, struct winsize* size) { return ::ioctl(fd, TIOCGWINSZ, size); }
int posix_input_queued(int fd, int* bytes) { return ::ioctl(fd, FIONREAD, bytes); }
int posix_insert_input(int fd, const char* byte) { return ::ioctl(fd, TIOCSTI, byte); }
int posix_getrlimit(int resource, struct rlimit* limit) {
    // In C++ glibc may declare the resource as an enum, which an int does not convert to without
    // the cast.
    return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}

}  // namespace

const Sys real_sys{
    .open = posix_open,
    .close = ::close,
    .read = ::read,
    .pread = ::pread,
    .write = ::write,
    .write_nowait = posix_write_nowait,
    .lseek = ::lseek,
    .ftruncate = ::ftruncate,
    .fallocate = ::fallocate,
    .fstat = ::fstat,
    .lstat = ::lstat,
    .stat = ::stat,
    .fstatvfs = ::fstatvfs,
    .fstatfs = ::fstatfs,
    .statx = ::statx,
    .unlink = ::unlink,
    .rename = ::rename,
    .copy_file_range = posix_copy_file_range,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .flock = ::flock,
    .fcntl_setfl = posix_setfl,
    .fcntl_getfl = posix_getfl,
    .fcntl_getfd = posix_getfd,
    .fcntl_dupfd = posix_dupfd,
    .poll = ::poll,
    .ppoll = ::ppoll,
    .getrlimit = posix_getrlimit,
    .clock_gettime = ::clock_gettime,
    .nanosleep = ::nanosleep,
    .isatty = ::isatty,
    .window_size = posix_window_size,
    .input_queued = posix_input_queued,
    .insert_input = posix_insert_input,
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .tcflush = ::tcflush,
    .tcgetpgrp = ::tcgetpgrp,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .fsync = ::fsync,
    .readlink = ::readlink,
};

// Defined after real_sys, because objects of one file are initialized in the order of their
// definitions and this one copies it.
Sys SysOverride::table_ = real_sys;

}  // namespace rt
