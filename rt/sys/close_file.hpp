// The closing of a file whose close may report a failure (a network file
// system reports a failed write-back there and nowhere else).
#pragma once

namespace rt {

// Closes `fd`, once: a close is never retried (one that a signal interrupts
// has closed all the same). For a regular file the run's signals wait until
// the close is done, so that none can interrupt the write-back it waits for
// and hide its failure; a device may wait for its reader, and gives way to
// them as every call that waits does. Returns 0, or the errno of a close
// that failed (never EINTR).
int close_file(int fd, bool regular);

}  // namespace rt
