/*
 * Takes an exclusive flock on the current directory and, when another holder is in the way, can
 * find that holder's process. The constructor tries once and records the outcome as a state,
 * raising nothing itself; check_directory_lock later turns that state into the run-time error.
 * directory_lock_holder works without the object, matching the directory's device and inode
 * against the kernel's lock table.
 */
#include "rt/files/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "rt/sys/sys.hpp"

namespace rt {

DirectoryLock::DirectoryLock() {
    const int fd = retry_eintr([] { return sys.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (fd < 0) return;
    if (retry_eintr([&] { return sys.flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
        fd_ = fd;
        state_ = LockState::held;
        return;
    }
    // Saved first, because the close may overwrite errno.
    const int saved = errno;
    sys.close(fd);
    if (saved == EWOULDBLOCK) state_ = LockState::held_by_another;
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0) sys.close(fd_);
}

void check_directory_lock(LockState state, Site site) {
    if (state == LockState::held_by_another) raise_error(err::access_denied, site);
}

long directory_lock_holder() {
    struct stat here {};
    if (sys.stat(".", &here) != 0) return 0;
    const int fd = retry_eintr([] { return sys.open("/proc/locks", O_RDONLY | O_CLOEXEC, 0); });
    if (fd < 0) return 0;
    std::string locks;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = retry_eintr([&] { return sys.read(fd, chunk, sizeof chunk); })) > 0)
        locks.append(chunk, static_cast<std::size_t>(n));
    sys.close(fd);
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953146 0 EOF": the holder's
    // process, then the device (major and minor in hex) and the inode of the
    // file locked. A line of one who waits for the lock has "->" before it.
    char wanted[64];
    // Major 254, minor 0 and inode 10953146 give "fe:00:10953146", the form of the sample line.
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(here.st_dev), minor(here.st_dev),
                  static_cast<unsigned long>(here.st_ino));
    std::size_t start = 0;
    while (start < locks.size()) {
        // A last line without a newline makes find return npos; min then ends it at the size of
        // the text.
        const std::size_t end = std::min(locks.find('\n', start), locks.size());
        const std::string line = locks.substr(start, end - start);
        start = end + 1;
        char kind[16] = {}, arrow[4] = {}, device[64] = {};
        long pid = 0;
        // A waiter's line names the same device and inode, so without this skip its process could
        // be returned as the holder.
        if (std::sscanf(line.c_str(), "%*d: %2[-]", arrow) == 1) continue;
        if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %63s", kind, &pid, device) != 3) continue;
        if (std::strcmp(kind, "FLOCK") == 0 && std::strcmp(device, wanted) == 0 && pid > 0) return pid;
    }
    return 0;
}

}  // namespace rt
