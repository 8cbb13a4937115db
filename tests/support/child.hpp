// For tests whose run must really stop, or must not leave its signal state
// behind: the run's handlers for one scope, and a child process that a
// test continues each time it stops.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

// Runs `body` in a child process of a process group of its own (so that a
// stop stops it); continues it each time it stops. Returns its exit
// status, or -1 when it did not end within the limit.
inline int in_child_continued(void (*body)()) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        body();
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t got = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (got == pid && WIFSTOPPED(status)) {
            kill(pid, SIGCONT);
        } else if (got == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace testing_support
