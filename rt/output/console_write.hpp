// The one writer of console bytes (stream and screen mode, the notices and
// the key prompt), on top of the robust writer.
#pragma once

#include <cstddef>

namespace rt {

// Writes `count` bytes to the console at `fd`. True when all got out. A
// failed or short write loses the bytes that did not get out (the run goes
// on and its status reports it). Once SIGTERM or SIGHUP has arrived, or
// SIGINT where the console is no terminal, a write gives way: it waits for
// a reader a short moment at most, and once one such wait was in vain no
// later write waits at all, so a full pipe nobody reads cannot hold the end
// of the run. On a terminal the break key's notice waits for output paused
// with Ctrl+S to go on. A stop that interrupts a write is served, and the
// write goes on.
bool write_console(int fd, const char* bytes, std::size_t count);

}  // namespace rt
