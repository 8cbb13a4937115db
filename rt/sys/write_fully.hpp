// The one write loop: every write of the tool and of the table maker goes
// through it. A short write is continued, so a caller sees either every byte
// written or how far it got and why not.
//
// EINTR is retried, except where the write gives way: once a signal that
// ends the run or a quit has arrived, a write that waits for a reader (a
// full pipe, a paused terminal, a device nobody reads) waits a short moment
// at most (signals.hpp names who gives way to whom). The signal itself keeps
// a repeating timer going, so a write that starts blocking after the signal
// is interrupted all the same. Where the run has no such timer (its calls
// refused), a write that can wait waits in ppoll, with the caught signals
// blocked from the look at their flags to the wait, and then writes at most
// what the object takes without waiting (a pipe: PIPE_BUF bytes); the
// give-way is the same.
// A stop or a continue that interrupts a write, or cuts it short, is served
// there and the write goes on. A writer may leave stops to itself (it serves
// them once its bytes are out); a stop that the write cannot go on past is
// served there all the same: a write to the terminal from the background
// under `stty tostop` raises SIGTTOU again each time it is tried.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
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
    // would write to the same place (the screen's own flush), except for a
    // stop that the write cannot go on past (above).
    bool serve_stops = true;
    // A console whose reader already let a write wait in vain: once the run
    // is ending, it gives way at once instead of waiting again.
    bool give_way_at_once = false;
    // The caller knows the file never waits for a reader (a file on a
    // disk): the write needs no timer and no look at what the file is.
    bool never_waits = false;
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

// The one wait that a signal must be able to end without a timer: until
// `p.fd` is ready for `p.events` (ppoll; `p.revents` tells), until the time
// that `timeout_ns()` gives (< 0: none), or until a caught signal arrives.
// The caught signals are blocked from `look()` (true: no wait is needed, the
// flags ask for something else) to the wait, which lets them through: one
// that arrives just before the wait still ends it. Where the mask cannot be
// had, the wait looks again every 50 ms. The wait is the seam's ppoll, so a
// test's terminal or pipe can be what it waits for.
enum class Wait { ready, not_needed, interrupted, timed_out, failed };
Wait wait_ready(struct pollfd& p, const std::function<bool()>& look, const std::function<std::int64_t()>& timeout_ns);

}  // namespace rt
