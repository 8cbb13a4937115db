// The one write loop: every write of the tool and of the table maker goes
// through it. A short write is continued, so a caller sees either every byte
// written or how far it got and why not.
//
// EINTR is retried, except where the write gives way: once a break, SIGTERM,
// SIGHUP or SIGQUIT has arrived, a write that waits for a reader (a full
// pipe, a paused terminal, a device nobody reads) waits a short moment at
// most. The signal itself keeps a repeating timer going (signals.hpp), so a
// write that starts blocking after the signal is interrupted all the same.
// A stop or a continue that interrupts a write, or cuts it short, is served
// there and the write goes on.
#pragma once

#include <cstddef>
#include <limits>

namespace rt {

enum class GiveWay {
    never,    // a regular file: EINTR retried, it never waits for good
    console,  // standard output: gives way to SIGTERM, SIGHUP and SIGQUIT,
              // and to SIGINT where it is no terminal (the user who paused
              // the output with Ctrl+S is to see the break notice when it
              // goes on)
    device,   // a channel's device: gives way to every ending signal and the quit
};

struct WriteOptions {
    GiveWay give_way = GiveWay::never;
    // A stop that interrupts the write is served there (the job stops, and
    // the write goes on when it is continued); off where serving the stop
    // would write to the same place (the screen's own flush).
    bool serve_stops = true;
    // A console whose reader already let a write wait in vain: once the run
    // is ending, it gives way at once instead of waiting again.
    bool give_way_at_once = false;
};

struct WriteResult {
    static constexpr std::size_t no_served_stop = std::numeric_limits<std::size_t>::max();
    std::size_t written = 0;  // bytes that reached the file
    int error = 0;            // errno of the call that stopped short, 0 when all were written
    bool gave_way = false;    // stopped short because a signal ends the run
    // Bytes written when a stop or continue was first served inside the
    // write; no_served_stop when none was.
    std::size_t stop_served_at = no_served_stop;
};

// Writes `count` bytes from `data` to `fd` through the seam. A write that
// returns 0 for a non-empty request counts as ENOSPC (nothing more fits).
// Standard output left non-blocking by another program is waited for as a
// blocking write would wait (GiveWay::console only).
WriteResult write_fully(int fd, const void* data, std::size_t count, const WriteOptions& options = {});

}  // namespace rt
