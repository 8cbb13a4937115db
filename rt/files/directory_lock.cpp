/*
 * Takes a flock on the opened current directory and records the outcome without raising;
 * check_directory_lock turns a conflict into an error later.
 */
#include "rt/files/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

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
    // sys.close may change errno, which still decides the state below.
    const int saved = errno;
    sys.close(fd);
    if (saved == EWOULDBLOCK) state_ = LockState::held_by_another;
}

DirectoryLock::~DirectoryLock() {
    // No unlock call is needed: the flock goes with its descriptor.
    if (fd_ >= 0) sys.close(fd_);
}

void check_directory_lock(LockState state, Site site) {
    if (state == LockState::held_by_another) raise_error(err::access_denied, site);
}

}  // namespace rt
