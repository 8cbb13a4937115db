// One run per directory. DOS ran one program at a time; on Linux two runs
// in one directory would share zoprant.tmp and zoprant.out, and the second
// would silently corrupt the first's output. A run therefore holds an
// exclusive lock on its current directory from start-up to its end; a run
// that finds it held meets a sharing conflict at its first file operation.
#pragma once

#include "rt/base/run_end.hpp"

namespace rt {

enum class DirectoryLock {
    unlocked,         // not taken: the file system cannot lock (or no attempt yet)
    held,             // this run holds it
    held_by_another,  // another run in this directory holds it
};

// Takes the lock on the current directory without waiting (flock, exclusive)
// and keeps it to the end of the process; the descriptor is closed on exec.
// A call that fails for any cause but the lock being held leaves the run
// unlocked, as it was before there was a lock.
DirectoryLock lock_current_directory();

// The sharing conflict: raises 70 ("Zugriff nicht gestattet") at `site`
// when another run holds the directory.
void check_directory_lock(Site site);

// Gives the lock up: for a caller that makes several runs in one process.
void unlock_directory();

}  // namespace rt
