#include "rt/output/console_write.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

#include "rt/base/signals.hpp"
#include "rt/sys/sys.hpp"

namespace rt {
namespace {

using Clock = std::chrono::steady_clock;

// How long one write may wait for a reader once the run is ending by a
// signal. A write that waited so long in vain shows that nobody reads: the
// writes after it do not wait at all.
constexpr auto give_way_wait = std::chrono::milliseconds(200);

bool nobody_reads = false;

extern "C" void on_alarm(int) {}

// One write that blocks at most until `deadline`: an interval timer
// interrupts it there.
ssize_t write_until(Clock::time_point deadline, int fd, const char* bytes, std::size_t count) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    struct sigaction alarm_action {};
    struct sigaction before {};
    alarm_action.sa_handler = on_alarm;
    sigemptyset(&alarm_action.sa_mask);
    sigaction(SIGALRM, &alarm_action, &before);
    struct itimerval once {};
    once.it_value.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
    once.it_value.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
    setitimer(ITIMER_REAL, &once, nullptr);
    const ssize_t n = sys.write(fd, bytes, count);
    const int saved = errno;
    const struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    errno = saved;
    return n;
}

// A write gives way once the run is ending by a signal, except where the
// break key alone ends it on a terminal: the user who paused the output
// there (Ctrl+S) is to see the break notice when the output goes on.
bool gives_way(int fd) {
    if (!ending_signal_arrived()) return false;
    if (signal_pending(SIGTERM) || signal_pending(SIGHUP)) return true;
    return sys.isatty(fd) != 1;
}

}  // namespace

bool write_console(int fd, const char* bytes, std::size_t count) {
    if (!ending_signal_arrived()) nobody_reads = false;
    Clock::time_point deadline{};
    bool giving_way = false;
    std::size_t done = 0;
    while (done < count) {
        if (!giving_way && gives_way(fd)) {
            if (nobody_reads) return false;
            giving_way = true;
            deadline = Clock::now() + give_way_wait;
        }
        const ssize_t n = giving_way ? write_until(deadline, fd, bytes + done, count - done)
                                     : sys.write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        const bool timed_out = giving_way && Clock::now() >= deadline;
        if (n < 0 && errno == EINTR) {
            if (timed_out) {
                nobody_reads = true;
                return false;
            }
            if (job_signal_request != 0) serve_job_signals();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard output left non-blocking by another program: wait for
            // room as a blocking write would.
            struct pollfd p {fd, POLLOUT, 0};
            poll(&p, 1, giving_way ? 20 : -1);
            if (timed_out) {
                nobody_reads = true;
                return false;
            }
            continue;
        }
        if (n < 0 && errno == ETIMEDOUT) nobody_reads = true;
        return false;
    }
    return true;
}

}  // namespace rt
