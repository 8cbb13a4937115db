// The one seam between the run-time layer and the host.
//
// Every system call that the channels, the working copy, the console and
// the keyboard make goes through `sys`, a table of plain function pointers
// that default to the real calls. A test swaps one entry at a time (see
// SysOverride) to drive an errno path without root tricks or a broken disk.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>

namespace rt {

struct Sys {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t count);
    ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
    ssize_t (*write)(int fd, const void* buf, size_t count);
    int (*ftruncate)(int fd, off_t length);
    int (*fstat)(int fd, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*unlink)(const char* path);
    ssize_t (*copy_file_range)(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len,
                               unsigned flags);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    int (*isatty)(int fd);
    int (*flock)(int fd, int operation);
    int (*fcntl_setfl)(int fd, int flags);  // fcntl(fd, F_SETFL, flags)
    int (*fcntl_getfl)(int fd);             // fcntl(fd, F_GETFL)
    int (*stat)(const char* path, struct stat* st);
    int (*fstatvfs)(int fd, struct statvfs* vfs);  // the free room of a file's file system
};

// The table in force. Only tests change it, and only through SysOverride.
extern Sys sys;

// The real calls, for a test that wraps one of them.
extern const Sys real_sys;

// Replaces the whole table for one scope and puts the previous one back.
class SysOverride {
public:
    SysOverride() : saved_(sys) {}
    SysOverride(const SysOverride&) = delete;
    SysOverride& operator=(const SysOverride&) = delete;
    ~SysOverride() { sys = saved_; }

private:
    Sys saved_;
};

}  // namespace rt
