#include "seam_disk.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string_view>

namespace testing_support {
namespace {

struct Disk {
    std::size_t room = 0;
    std::map<int, std::size_t> allocated;  // the files on the disk: the bytes each holds room for
    // Another program takes all the free room right after the n-th time the
    // run measured room, took it ahead or took it with a write (0: never),
    // and how much it took.
    int fill_after_room_call = 0;
    int room_calls = 0;
    std::size_t taken_by_another = 0;
};
Disk disk;

bool on_disk(int fd) { return disk.allocated.count(fd) != 0; }

void another_program_may_fill_the_disk() {
    if (++disk.room_calls != disk.fill_after_room_call) return;
    disk.taken_by_another = disk.room;
    disk.room = 0;
}

// The room that bytes up to `end` of the file at `fd` take beyond what it has.
std::size_t room_for(int fd, std::size_t end) { return end > disk.allocated[fd] ? end - disk.allocated[fd] : 0; }

int disk_open(const char* path, int flags, mode_t mode) {
    const int fd = rt::real_sys.open(path, flags, mode);
    if (fd >= 0 && std::string_view(path).ends_with("zoprant.out")) disk.allocated[fd] = 0;
    return fd;
}
int disk_close(int fd) {
    disk.allocated.erase(fd);
    return rt::real_sys.close(fd);
}
ssize_t disk_write(int fd, const void* bytes, size_t count) {
    if (!on_disk(fd)) return rt::real_sys.write(fd, bytes, count);
    const auto at = static_cast<std::size_t>(lseek(fd, 0, SEEK_CUR));
    const std::size_t fits = std::min(count, disk.room + (disk.allocated[fd] > at ? disk.allocated[fd] - at : 0));
    if (fits == 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t done = rt::real_sys.write(fd, bytes, fits);
    if (done > 0) {
        const std::size_t took = room_for(fd, at + static_cast<std::size_t>(done));
        disk.room -= took;
        disk.allocated[fd] = std::max(disk.allocated[fd], at + static_cast<std::size_t>(done));
        if (took > 0) another_program_may_fill_the_disk();
    }
    return done;
}
int disk_fallocate(int fd, int mode, off_t at, off_t bytes) {
    if (!on_disk(fd)) return rt::real_sys.fallocate(fd, mode, at, bytes);
    const auto end = static_cast<std::size_t>(at + bytes);
    if ((mode & FALLOC_FL_PUNCH_HOLE) != 0) {
        // Past the end: room that nothing wrote goes back.
        if (disk.allocated[fd] > static_cast<std::size_t>(at)) {
            disk.room += std::min(end, disk.allocated[fd]) - static_cast<std::size_t>(at);
            disk.allocated[fd] = static_cast<std::size_t>(at);
        }
        return 0;
    }
    if (room_for(fd, end) > disk.room) {
        errno = ENOSPC;
        return -1;
    }
    disk.room -= room_for(fd, end);
    disk.allocated[fd] = std::max(disk.allocated[fd], end);
    another_program_may_fill_the_disk();
    return 0;
}

// A cut gives back the room past the new end, reserved or written.
int disk_ftruncate(int fd, off_t length) {
    const int rc = rt::real_sys.ftruncate(fd, length);
    if (rc == 0 && on_disk(fd) && disk.allocated[fd] > static_cast<std::size_t>(length)) {
        disk.room += disk.allocated[fd] - static_cast<std::size_t>(length);
        disk.allocated[fd] = static_cast<std::size_t>(length);
    }
    return rc;
}

// The disk's free room as the file system tells it.
int disk_fstatvfs(int fd, struct statvfs* vfs) {
    const int rc = rt::real_sys.fstatvfs(fd, vfs);
    if (rc == 0 && on_disk(fd)) {
        vfs->f_frsize = 1;
        vfs->f_bavail = vfs->f_bfree = disk.room;
        another_program_may_fill_the_disk();
    }
    return rc;
}

}  // namespace

SeamDisk::SeamDisk(std::size_t room, int console_fd, int fill_after_room_call) {
    disk = Disk{room, {}, fill_after_room_call};
    if (console_fd >= 0) disk.allocated[console_fd] = 0;
    saved_->open = disk_open;
    saved_->close = disk_close;
    saved_->write = disk_write;
    saved_->fstatvfs = disk_fstatvfs;
    saved_->fallocate = disk_fallocate;
    saved_->ftruncate = disk_ftruncate;
}

SeamDisk::~SeamDisk() { disk = Disk{}; }

std::size_t SeamDisk::taken_by_another() const { return disk.taken_by_another; }

}  // namespace testing_support
