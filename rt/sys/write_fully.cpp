#include "rt/sys/write_fully.hpp"

#include <poll.h>

#include <cerrno>
#include <cstdint>

#include "rt/base/signals.hpp"
#include "rt/sys/sys.hpp"

namespace rt {
namespace {

// How long a write may wait for a reader once the run is ending by a signal.
constexpr std::int64_t give_way_wait_ns = 200'000'000;

bool gives_way(int fd, GiveWay policy) {
    if (policy == GiveWay::never || !run_is_ending()) return false;
    if (policy == GiveWay::device || quit_pending() || signal_pending(SIGTERM) || signal_pending(SIGHUP)) return true;
    return sys.isatty(fd) != 1;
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
    const auto serve = [&] {
        if (!options.serve_stops || job_signal_request == 0) return;
        if (result.stop_served_at == WriteResult::no_served_stop) result.stop_served_at = result.written;
        serve_stops();
    };
    while (result.written < count) {
        if (time_is_up()) {
            result.gave_way = true;
            return result;
        }
        const ssize_t n = sys.write(fd, bytes + result.written, count - result.written);
        if (n > 0) {
            // A write that a signal cut short: the stop is served as after EINTR.
            result.written += static_cast<std::size_t>(n);
            if (result.written < count) serve();
            continue;
        }
        const int saved = n == 0 ? ENOSPC : errno;
        if (saved == EINTR) {
            serve();
            continue;
        }
        if ((saved == EAGAIN || saved == EWOULDBLOCK) && options.give_way == GiveWay::console) {
            // Standard output left non-blocking by another program: wait for
            // room as a blocking write would; an ending signal's timer
            // interrupts the wait. (For a file, EAGAIN is the error it is.)
            struct pollfd p {fd, POLLOUT, 0};
            sys.poll(&p, 1, -1);
            continue;
        }
        result.error = saved;
        break;
    }
    return result;
}

}  // namespace rt
