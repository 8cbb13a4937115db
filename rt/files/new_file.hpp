// A file that the run makes itself: DOS never made a read-only file, so
// whatever umask the run inherits, its own files keep the owner's write
// (a later run must be able to remove or replace what this one left).
#pragma once

#include <sys/stat.h>

namespace rt {

// Gives the new file at `fd`, whose status is `st`, the owner's write where
// the umask took it away (0666 less the umask, plus the owner's write), and
// notes it in `st`. A file system that keeps no modes is left as it is.
void keep_owner_write(int fd, struct stat& st);

}  // namespace rt
