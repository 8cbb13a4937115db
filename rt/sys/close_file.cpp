/*
 * Closes a descriptor once and reduces the outcome to 0 or an errno.
 */
#include "rt/sys/close_file.hpp"

#include <csignal>
#include <cerrno>

#include "rt/sys/sys.hpp"

namespace rt {

int close_file(int fd, bool regular) {
    sigset_t all;
    sigset_t before;
    if (regular) {
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before);
    }
    const int result = sys.close(fd);
    // Read before the mask is restored, since a handler that runs then may change errno.
    const int error = result == 0 || errno == EINTR ? 0 : errno;
    if (regular) sigprocmask(SIG_SETMASK, &before, nullptr);
    return error;
}

}  // namespace rt
