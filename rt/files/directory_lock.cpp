#include "rt/files/directory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "rt/sys/sys.hpp"

namespace rt {
namespace {

DirectoryLock state = DirectoryLock::unlocked;
int lock_fd = -1;

}  // namespace

DirectoryLock lock_current_directory() {
    unlock_directory();
    const int fd = sys.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return state;
    const int rc = retry_eintr([&] { return sys.flock(fd, LOCK_EX | LOCK_NB); });
    if (rc == 0) {
        lock_fd = fd;
        state = DirectoryLock::held;
        return state;
    }
    const int saved = errno;
    sys.close(fd);
    if (saved == EWOULDBLOCK) state = DirectoryLock::held_by_another;
    return state;
}

void check_directory_lock(Site site) {
    if (state == DirectoryLock::held_by_another) raise_error(err::access_denied, site);
}

void unlock_directory() {
    if (lock_fd >= 0) sys.close(lock_fd);
    lock_fd = -1;
    state = DirectoryLock::unlocked;
}

}  // namespace rt
