// For tests whose run must really stop, or must not leave its signal state
// behind: the run's handlers for one scope, and a child process that a
// test continues each time it stops.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "rt/base/signals.hpp"

namespace testing_support {

// The handlers of a run for one scope, and nothing pending after it.
class Handlers {
public:
    Handlers() { rt::install_signal_handlers(); }
    Handlers(const Handlers&) = delete;
    Handlers& operator=(const Handlers&) = delete;
    ~Handlers() {
        rt::remove_signal_handlers();
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        rt::forget_signals();
    }
};

// Forks a child in a process group of its own: a stop stops it (the stop of
// a process in an orphaned group would not).
inline pid_t fork_in_own_group() {
    const pid_t pid = fork();
    if (pid == 0) setpgid(0, 0);
    return pid;
}

// Waits for the child `pid`, continuing it each time it stops. Returns its
// status as a shell gives it (128 + the signal that ended it), or -1 when it
// did not end within `limit` (it is killed then): a child that hangs fails
// its test instead of hanging it.
inline int wait_continued(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The child's end wakes the wait at once (a sweep waits for thousands of
    // short children); a stop is seen at the next look, 2 ms on. Without a
    // pidfd, poll just sleeps. (The system call itself: this C library's
    // header for it declares it for C only.)
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    int result = -1;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t got = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (got == pid && WIFSTOPPED(status)) {
            kill(pid, SIGCONT);
        } else if (got == pid) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        pollfd end{ended, POLLIN, 0};
        poll(&end, 1, 2);
    }
    if (ended >= 0) close(ended);
    if (result == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return result;
}

// Runs `body` in a child process of a process group of its own and
// continues it each time it stops. Returns its exit status, or -1 when it
// did not end within the limit.
inline int in_child_continued(void (*body)()) {
    const pid_t pid = fork_in_own_group();
    if (pid == 0) {
        body();
        _exit(0);
    }
    return wait_continued(pid, std::chrono::seconds(10));
}

}  // namespace testing_support
