#include "rt/files/standard_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "rt/sys/sys.hpp"

namespace rt {

void hold_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (sys.fcntl_getfd(fd) >= 0 || errno != EBADF) continue;
        // The lowest free number is this one: the ones below it are held.
        const int held = retry_eintr([] { return sys.open("/dev/null", O_RDONLY | O_NOCTTY, 0); });
        if (held >= 0 && held != fd) sys.close(held);
    }
}

}  // namespace rt
