// One run per directory. DOS ran one program at a time; on Linux two runs
// in one directory would share zoprant.tmp and zoprant.out, and the second
// would silently corrupt the first's output. A run therefore holds an
// exclusive lock on its current directory from start-up to its end; a run
// that finds it held meets a sharing conflict at its first file operation.
#pragma once

#include "rt/base/run_end.hpp"

namespace rt {

enum class LockState {
    unlocked,         // not taken: the file system cannot lock (or no attempt)
    held,             // this run holds it
    held_by_another,  // another run in this directory holds it
};

// The lock on the current directory, taken without waiting (flock,
// exclusive) when it is made and held while it lives; its descriptor is
// closed on exec. A lock that fails for any cause but the lock being held
// leaves the run unlocked, as it was before there was a lock.
class DirectoryLock {
public:
    DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock();

    LockState state() const { return state_; }

private:
    int fd_ = -1;
    LockState state_ = LockState::unlocked;
};

// The sharing conflict: raises 70 ("Zugriff nicht gestattet") at `site`
// when another run holds the directory.
void check_directory_lock(LockState state, Site site);

// The process that holds the lock on the current directory, as the kernel
// tells it in /proc/locks (read through the seam); 0 where it does not tell
// (no /proc, a holder outside this process's view, or no lock held).
long directory_lock_holder();

}  // namespace rt
