#include "rt/sys/sys.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace rt {
namespace {

// open(2) is variadic; the table wants a fixed signature.
int posix_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

ssize_t posix_copy_file_range(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len,
                              unsigned flags) {
    return ::copy_file_range(fd_in, off_in, fd_out, off_out, len, flags);
}

int posix_setfl(int fd, int flags) { return ::fcntl(fd, F_SETFL, flags); }
int posix_getfl(int fd) { return ::fcntl(fd, F_GETFL); }

}  // namespace

const Sys real_sys{
    posix_open, ::close,   ::read,   ::pread,   ::write,    ::ftruncate, ::fstat,
    ::lstat,    ::unlink,  posix_copy_file_range, ::opendir, ::readdir, ::closedir, ::isatty,
    ::flock,    posix_setfl, posix_getfl, ::stat,   ::fstatvfs,
};

Sys sys = real_sys;

}  // namespace rt
