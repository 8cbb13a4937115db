/*
 * Mounts a tmpfs or an overlay in a constructor and unmounts it in the destructor, with mounted_
 * recording whether the mount worked, so that a refused mount is never undone.
 */
#include "mounts.hpp"

#include <sys/mount.h>
#include <sys/stat.h>

namespace testing_support {

TmpfsMount::TmpfsMount(const std::string& dir, std::size_t size_bytes) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    const std::string options = "size=" + std::to_string(size_bytes);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    // MNT_DETACH takes the mount out of the tree even while files on it are still open.
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

bool TmpfsMount::remount_read_only() {
    return mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

OverlayMount::OverlayMount(const std::string& dir, const std::string& lower, const std::string& upper,
                           const std::string& work)
    : dir_(dir) {
    // All four directories must exist before the mount; mkdir leaves one that is already there as
    // it is.
    for (const std::string* d : {&dir, &lower, &upper, &work}) mkdir(d->c_str(), 0755);
    const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    mounted_ = mount("overlay", dir.c_str(), "overlay", 0, options.c_str()) == 0;
}

OverlayMount::~OverlayMount() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace testing_support
