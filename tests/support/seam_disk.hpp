// A disk of a given room, through the system-call seam: the writes to
// zoprant.out (and to the console's file, where it shares the disk) get
// that many bytes in all, then the disk is full, as a real file system
// answers a write that does not fit: the bytes that fit, then ENOSPC. Room
// taken ahead (fallocate) counts as a write would, and a hole punched past
// the end gives it back.
#pragma once

#include <cstddef>

#include "rt/sys/sys.hpp"

namespace testing_support {

class SeamDisk {
public:
    // `console_fd`: the console's file on the disk, or -1 for a console
    // elsewhere. With `fill_after_room_call`, another program takes all the
    // free room right after the n-th time the run measured room, took it
    // ahead or took it with a write.
    SeamDisk(std::size_t room, int console_fd = -1, int fill_after_room_call = 0);
    SeamDisk(const SeamDisk&) = delete;
    SeamDisk& operator=(const SeamDisk&) = delete;
    ~SeamDisk();

    // How much the other program took (0: it never came).
    std::size_t taken_by_another() const;

private:
    rt::SysOverride saved_;
};

}  // namespace testing_support
