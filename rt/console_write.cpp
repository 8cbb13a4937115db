#include "console_write.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>

#include "signals.hpp"
#include "sys.hpp"

namespace rt {
namespace {

using Clock = std::chrono::steady_clock;

// The time that the console may still take once the run is ending by a
// signal, for every write left together.
constexpr auto give_way_budget = std::chrono::milliseconds(250);

bool giving_way = false;
Clock::time_point give_way_deadline{};

extern "C" void on_alarm(int) {}

// One write that blocks at most until the deadline: an interval timer
// interrupts it there.
ssize_t write_until_deadline(int fd, const char* bytes, std::size_t count) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(give_way_deadline - Clock::now());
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

}  // namespace

bool write_console(int fd, const char* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (!ending_signal_arrived()) {
            giving_way = false;
        } else if (!giving_way) {
            giving_way = true;
            give_way_deadline = Clock::now() + give_way_budget;
        }
        const ssize_t n = giving_way ? write_until_deadline(fd, bytes + done, count - done)
                                     : sys.write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (giving_way && Clock::now() >= give_way_deadline) return false;
            if (job_signal_request != 0) serve_job_signals();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard output left non-blocking by another program: wait for
            // room as a blocking write would.
            struct pollfd p {fd, POLLOUT, 0};
            poll(&p, 1, giving_way ? 50 : -1);
            if (giving_way && Clock::now() >= give_way_deadline) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace rt
