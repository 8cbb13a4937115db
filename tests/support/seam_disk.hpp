// A disk of a given room, through the system-call seam: zoprant.out (and
// the console's file, where it shares the disk) take room from it as a
// real file system gives it (support/disk_model.hpp): whole blocks, each
// page of a write whole or not at all, then ENOSPC. Room taken ahead
// (fallocate) counts as a write would, and a hole punched past the end, or
// the file cut, gives its blocks back.
#pragma once

#include <cstddef>

#include "rt/sys/sys.hpp"

namespace testing_support {

class SeamDisk {
public:
    // `room`: free bytes, in whole blocks of `block_bytes` (the rest of a
    // block counts for nothing). `console_fd`: the console's file on the
    // disk, or -1 for a console elsewhere. With `fill_after_room_call`,
    // another program takes all the free room right after the n-th time the
    // run measured room, took it ahead or took it with a write.
    SeamDisk(std::size_t room, int console_fd = -1, int fill_after_room_call = 0, std::size_t block_bytes = 1024);
    SeamDisk(const SeamDisk&) = delete;
    SeamDisk& operator=(const SeamDisk&) = delete;
    ~SeamDisk();

    // How much the other program took, in bytes (0: it never came).
    std::size_t taken_by_another() const;

private:
    rt::SysOverride saved_;
};

}  // namespace testing_support
