#include "rt/output/disk_room.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cstdint>

#include "rt/sys/sys.hpp"

namespace rt {

bool room_is_ample(int fd, std::uint64_t bytes) {
    // Room that the file system's own bookkeeping (its extents, its journal)
    // takes beside the bytes, and more: a margin the bytes never come near.
    constexpr std::uint64_t margin_bytes = std::uint64_t{1} << 20;
    struct statvfs vfs {};
    if (retry_eintr([&] { return sys.fstatvfs(fd, &vfs); }) != 0) return false;
    const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    const std::uint64_t free_bytes = std::uint64_t{vfs.f_bavail} * unit;
    return free_bytes >= 2 * bytes + margin_bytes;
}

bool allocates_faster_at_once(int fd) {
    constexpr long ext_magic = 0xEF53;  // as statfs reports ext2, ext3 and ext4
    struct statfs fs {};
    return retry_eintr([&] { return sys.fstatfs(fd, &fs); }) == 0 && fs.f_type == ext_magic;
}

bool reserve_room(int fd, off_t at, off_t bytes) {
    if (bytes <= 0) return true;
    if (retry_eintr([&] { return sys.fallocate(fd, FALLOC_FL_KEEP_SIZE, at, bytes); }) == 0) return true;
    // A file system may keep what a failed call allocated before it ran out.
    give_back_room(fd);
    return false;
}

void give_back_room(int fd, off_t length) {
    if (length < 0) {
        struct stat st {};
        if (retry_eintr([&] { return sys.fstat(fd, &st); }) != 0) return;
        length = st.st_size;
    }
    retry_eintr([&] { return sys.ftruncate(fd, length); });
}

}  // namespace rt
