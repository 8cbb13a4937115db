/*
 * Puts a block-counting model in front of six system calls, so that a run meets a full disk at a
 * chosen point while its bytes still go to real files. Each replacement asks the model about
 * descriptors it holds and passes the others straight to the real call. The model and its counters
 * are one file-wide object, set by the constructor and reset by the destructor, so two SeamDisk
 * objects must not overlap.
 */
#include "seam_disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "support/disk_model.hpp"

namespace testing_support {
namespace {

struct Disk {
    BlockDisk model{0, 1024};
    // Another program takes all the free room right after the n-th time the
    // run measured room, took it ahead or took it with a write (0: never),
    // and how much it took.
    int fill_after_room_call = 0;
    int room_calls = 0;
    std::size_t taken_by_another = 0;
};
Disk disk;

bool on_disk(int fd) { return disk.model.holds(fd); }

void another_program_may_fill_the_disk() {
    // The count goes up before the test, so 0 never matches; with 2, the second call takes the
    // room and later ones pass by.
    if (++disk.room_calls != disk.fill_after_room_call) return;
    disk.taken_by_another = disk.model.take_all() * disk.model.block_bytes();
}

int disk_open(const char* path, int flags, mode_t mode) {
    const int fd = rt::real_sys.open(path, flags, mode);
    struct stat st {};
    if (fd >= 0 && std::string_view(path).ends_with("zoprant.out") && rt::real_sys.fstat(fd, &st) == 0)
        disk.model.add(fd, static_cast<std::uint64_t>(st.st_size));  // what it held is not free room
    return fd;
}
int disk_close(int fd) {
    // Forgotten before the close, since the number may be given to another file afterwards.
    disk.model.forget(fd);
    return rt::real_sys.close(fd);
}
ssize_t disk_write(int fd, const void* bytes, size_t count) {
    if (!on_disk(fd)) return rt::real_sys.write(fd, bytes, count);
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const std::size_t free_before = disk.model.free_blocks();
    const std::size_t fits = disk.model.write(fd, static_cast<std::uint64_t>(at), count);
    // A partial fit is a short write, not an error; ENOSPC comes only when nothing fits, and an
    // empty write does not fail.
    if (fits == 0 && count > 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t done = rt::real_sys.write(fd, bytes, fits);
    // Overwriting blocks already held leaves the free count as it was and is not counted as a room
    // call.
    if (disk.model.free_blocks() < free_before) another_program_may_fill_the_disk();
    return done;
}
// A cut gives back the blocks past the new end, reserved or written.
int disk_ftruncate(int fd, off_t length) {
    if (on_disk(fd)) disk.model.cut(fd, static_cast<std::uint64_t>(length));
    return rt::real_sys.ftruncate(fd, length);
}
int disk_fallocate(int fd, int mode, off_t at, off_t bytes) {
    if (!on_disk(fd)) return rt::real_sys.fallocate(fd, mode, at, bytes);
    // Punching and reserving change the model alone; the real file is left as it is.
    if ((mode & FALLOC_FL_PUNCH_HOLE) != 0) {
        disk.model.punch(fd, static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(bytes));
        return 0;
    }
    if (!disk.model.reserve(fd, static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(bytes))) {
        errno = ENOSPC;
        return -1;
    }
    another_program_may_fill_the_disk();
    return 0;
}

// The disk's free room as the file system tells it.
int disk_fstatvfs(int fd, struct statvfs* vfs) {
    const int rc = rt::real_sys.fstatvfs(fd, vfs);
    if (rc == 0 && on_disk(fd)) {
        vfs->f_bsize = vfs->f_frsize = disk.model.block_bytes();
        vfs->f_bavail = vfs->f_bfree = disk.model.free_blocks();
        // Comes after the figures are filled in, so the caller is told of room that is already
        // gone.
        another_program_may_fill_the_disk();
    }
    return rc;
}

}  // namespace

SeamDisk::SeamDisk(std::size_t room, int console_fd, int fill_after_room_call, std::size_t block_bytes) {
    // Division drops the part block: 2500 bytes in blocks of 1024 give 2 blocks.
    disk = Disk{BlockDisk{room / block_bytes, block_bytes}, fill_after_room_call};
    if (console_fd >= 0) {
        struct stat st {};
        rt::real_sys.fstat(console_fd, &st);
        disk.model.add(console_fd, static_cast<std::uint64_t>(st.st_size));
    }
    saved_->open = disk_open;
    saved_->close = disk_close;
    saved_->write = disk_write;
    saved_->ftruncate = disk_ftruncate;
    saved_->fstatvfs = disk_fstatvfs;
    saved_->fallocate = disk_fallocate;
}

SeamDisk::~SeamDisk() { disk = Disk{}; }

std::size_t SeamDisk::taken_by_another() const { return disk.taken_by_another; }

}  // namespace testing_support
