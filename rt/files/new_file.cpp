/*
 * Adds the owner's write bit to a regular file that lacks it, through the open descriptor.
 */
#include "rt/files/new_file.hpp"

#include "rt/sys/sys.hpp"

namespace rt {

void keep_owner_write(int fd, struct stat& st) {
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return;
    const mode_t mode = (st.st_mode & 07777) | S_IWUSR;
    // Mode 0444 becomes 0644; when fchmod fails, `st` keeps the old mode.
    if (retry_eintr([&] { return sys.fchmod(fd, mode); }) == 0) st.st_mode = (st.st_mode & ~mode_t{07777}) | mode;
}

}  // namespace rt
