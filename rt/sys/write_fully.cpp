#include "rt/sys/write_fully.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstdint>

#include "rt/base/signals.hpp"
#include "rt/sys/sys.hpp"

namespace rt {
namespace {

// How long a write may wait for a reader once the run is ending by a signal.
constexpr std::int64_t give_way_wait_ns = 200'000'000;

// Without the timer, where the signal mask cannot be had either, a wait
// looks at the flags this often: a signal that came just before it is seen
// this late at most.
constexpr int unmasked_look_ms = 50;

bool gives_way(int fd, GiveWay policy) {
    if (policy == GiveWay::never || !run_is_ending()) return false;
    if (policy == GiveWay::device || arrived(gives_way_at_once)) return true;
    return arrived(waits_for_paused_output) && sys.isatty(fd) != 1;
}

// A write to the terminal `fd` from the background under `stty tostop`
// raises SIGTTOU and writes nothing, each time it is tried: it cannot go on
// until the stop is served, also where the writer leaves stops to its caller.
bool in_background_of(int fd) { return sys.isatty(fd) == 1 && sys.tcgetpgrp(fd) != getpgrp(); }

// A file on a disk never waits for a reader: it needs no timer.
bool can_wait(int fd) {
    struct stat st {};
    return retry_eintr([&] { return sys.fstat(fd, &st); }) != 0 || !S_ISREG(st.st_mode);
}

}  // namespace

Wait wait_ready(struct pollfd& p, const std::function<bool()>& look, const std::function<std::int64_t()>& timeout_ns) {
    const sigset_t blocked = caught_signals();
    sigset_t before;
    const bool masked = change_signal_mask(SIG_BLOCK, &blocked, &before) == 0;
    if (look()) {
        if (masked) change_signal_mask(SIG_SETMASK, &before, nullptr);
        return Wait::not_needed;
    }
    std::int64_t wait_ns = timeout_ns();
    sigset_t during = before;
    for (const SignalRow& row : signal_rows)
        if (sigismember(&blocked, row.number) == 1) sigdelset(&during, row.number);
    constexpr std::int64_t look_ns = std::int64_t{unmasked_look_ms} * 1'000'000;
    if (!masked && (wait_ns < 0 || wait_ns > look_ns)) wait_ns = look_ns;
    const struct timespec limit {static_cast<time_t>(wait_ns / 1'000'000'000), static_cast<long>(wait_ns % 1'000'000'000)};
    p.revents = 0;
    const int ready = sys.ppoll(&p, 1, wait_ns < 0 ? nullptr : &limit, masked ? &during : nullptr);
    const int saved = errno;
    if (masked) change_signal_mask(SIG_SETMASK, &before, nullptr);
    if (ready < 0 && saved == EINTR) return Wait::interrupted;
    if (ready < 0) return Wait::failed;
    return ready == 0 ? Wait::timed_out : Wait::ready;
}

namespace {

// True where this write waits in ppoll: the run has no timer, and `fd` can
// wait for a reader. The kind of `fd` is asked only where it matters.
bool waits_in_ppoll(int fd, GiveWay policy) {
    if (policy == GiveWay::never) return false;
    if (give_way_timer_tried()) return writes_wait_without_timer() && can_wait(fd);
    return can_wait(fd) && writes_wait_without_timer();
}

}  // namespace

WriteResult write_fully(int fd, const void* data, std::size_t count, const WriteOptions& options) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    WriteResult result;
    bool giving_way = false;
    std::int64_t deadline = 0;
    const auto time_is_up = [&] {
        if (!giving_way && gives_way(fd, options.give_way)) {
            giving_way = true;
            deadline = monotonic_ns() + give_way_wait_ns;
            if (options.give_way_at_once) return true;
        }
        return giving_way && monotonic_ns() >= deadline;
    };
    const auto serve = [&](bool interrupted) {
        if (job_signal_request == 0) return;
        if (!options.serve_stops && !(interrupted && arrived(stops_the_job) && in_background_of(fd))) return;
        if (result.stop_served_at == WriteResult::no_served_stop) result.stop_served_at = result.written;
        serve_stops();
    };
    // Where no timer can interrupt a write that waits, the write waits in
    // ppoll instead and takes at most what the object takes without
    // waiting (a pipe: PIPE_BUF bytes whole). It is first offered to the
    // object as a write that never waits: a pipe whose one page is part
    // filled takes bytes into the page's tail, as one-byte writes fill it,
    // but does not poll writable until a reader empties the page.
    bool in_ppoll = !options.never_waits && waits_in_ppoll(fd, options.give_way);
    bool offer_first = true;
    while (result.written < count) {
        // The signal that ends the run may find the timer refused (its
        // timer_settime failed): from then on the write waits in ppoll.
        if (!in_ppoll && !options.never_waits && run_is_ending()) in_ppoll = waits_in_ppoll(fd, options.give_way);
        std::size_t piece = count - result.written;
        if (in_ppoll) {
            if (time_is_up()) {
                result.gave_way = true;
                return result;
            }
            piece = std::min<std::size_t>(piece, PIPE_BUF);
            if (offer_first) {
                const ssize_t n = sys.write_nowait(fd, bytes + result.written, piece);
                if (n > 0) {
                    result.written += static_cast<std::size_t>(n);
                    if (result.written < count) serve(false);
                    continue;
                }
                const int saved = n == 0 ? ENOSPC : errno;
                if (saved == EOPNOTSUPP || saved == EINVAL || saved == ENOSYS) {
                    offer_first = false;  // the object cannot say: it polls writable when it takes a write
                } else if (saved != EAGAIN && saved != EWOULDBLOCK && saved != EINTR) {
                    result.error = saved;
                    break;
                }
            }
            bool up = false;
            struct pollfd p {fd, POLLOUT, 0};
            const Wait w = wait_ready(
                p,
                [&] {
                    up = time_is_up();
                    return up || (options.serve_stops && job_signal_request != 0);
                },
                [&] { return giving_way ? std::max<std::int64_t>(0, deadline - monotonic_ns()) : -1; });
            if (up) {
                result.gave_way = true;
                return result;
            }
            if (w != Wait::ready && w != Wait::failed) {
                serve(false);
                continue;
            }
            if (offer_first && w == Wait::ready) continue;  // offered again, now that it has room
        } else if (time_is_up()) {
            result.gave_way = true;
            return result;
        }
        const ssize_t n = sys.write(fd, bytes + result.written, piece);
        if (n > 0) {
            // A write that a signal cut short: the stop is served as after EINTR.
            result.written += static_cast<std::size_t>(n);
            if (result.written < count) serve(false);
            continue;
        }
        const int saved = n == 0 ? ENOSPC : errno;
        if (saved == EINTR) {
            serve(true);
            continue;
        }
        if ((saved == EAGAIN || saved == EWOULDBLOCK) && options.give_way == GiveWay::console) {
            // Standard output left non-blocking by another program: wait for
            // room as a blocking write would; an ending signal's timer
            // interrupts the wait (without the timer, the wait above does).
            if (!in_ppoll) {
                struct pollfd p {fd, POLLOUT, 0};
                sys.poll(&p, 1, -1);
            }
            continue;
        }
        result.error = saved;
        break;
    }
    return result;
}

}  // namespace rt
