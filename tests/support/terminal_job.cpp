#include "terminal_job.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace testing_support {
namespace {

bool send(int fd, const void* bytes, std::size_t count) {
    return write(fd, bytes, count) == static_cast<ssize_t>(count);
}

// The shell: the terminal's session leader. It starts the job in a group of
// its own, tells the test the job's pid, answers each stop as `at_stops`
// says, and ends with the job's status after telling how often it stopped.
[[noreturn]] void play_shell(int terminal, void (*body)(int), bool foreground, const std::vector<AtStop>& at_stops,
                             int report) {
    // A shell hands its terminal on from the background too.
    signal(SIGTTOU, SIG_IGN);
    struct termios modes {};
    if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 || tcgetattr(terminal, &modes) != 0) _exit(125);
    modes.c_lflag |= TOSTOP;
    if (tcsetattr(terminal, TCSANOW, &modes) != 0) _exit(125);
    int go[2];
    if (pipe(go) != 0) _exit(125);
    const pid_t job = fork();
    if (job == 0) {
        close(go[1]);
        close(report);
        setpgid(0, 0);
        char ready = 0;
        if (read(go[0], &ready, 1) != 1) _exit(125);  // the group and the foreground are set
        close(go[0]);
        signal(SIGTTOU, SIG_DFL);  // the job's own, not the shell's
        body(terminal);
        _exit(0);
    }
    close(go[0]);
    setpgid(job, job);
    if (foreground) tcsetpgrp(terminal, job);
    if (!send(report, &job, sizeof job) || !send(go[1], "g", 1)) _exit(125);
    close(go[1]);
    std::size_t next = 0;
    int stops = 0;
    while (true) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) != job) _exit(125);
        if (WIFSTOPPED(status)) {
            ++stops;
            tcsetpgrp(terminal, getpgrp());
            if ((next < at_stops.size() ? at_stops[next++] : AtStop::fg) == AtStop::fg) tcsetpgrp(terminal, job);
            kill(-job, SIGCONT);
            continue;
        }
        send(report, &stops, sizeof stops);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
}

}  // namespace

JobOutcome in_terminal_job(void (*body)(int terminal), bool foreground, std::vector<AtStop> at_stops, int limit_s) {
    JobOutcome outcome;
    int master = -1;
    int slave = -1;
    int report[2];
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return outcome;
    if (pipe(report) != 0) {
        close(master);
        close(slave);
        return outcome;
    }
    const pid_t shell = fork();
    if (shell == 0) {
        close(master);
        close(report[0]);
        play_shell(slave, body, foreground, at_stops, report[1]);
    }
    close(slave);
    close(report[1]);
    pid_t job = 0;
    const bool started = shell > 0 && read(report[0], &job, sizeof job) == static_cast<ssize_t>(sizeof job);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    int status = 0;
    bool ended = !started;
    // The job's bytes are read as they come, so that no write of it waits.
    std::array<char, 4096> buffer{};
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p {master, POLLIN, 0};
        if (poll(&p, 1, 5) > 0) {
            const ssize_t n = read(master, buffer.data(), buffer.size());
            if (n > 0) outcome.terminal.append(buffer.data(), static_cast<std::size_t>(n));
        }
        ended = waitpid(shell, &status, WNOHANG) == shell;
    }
    if (!started) {
        if (shell > 0) waitpid(shell, &status, 0);
    } else if (!ended) {
        kill(-job, SIGKILL);
        kill(shell, SIGKILL);
        waitpid(shell, &status, 0);
    } else if (WIFEXITED(status)) {
        ssize_t n = 0;
        while ((n = read(master, buffer.data(), buffer.size())) > 0)
            outcome.terminal.append(buffer.data(), static_cast<std::size_t>(n));
        if (read(report[0], &outcome.stops, sizeof outcome.stops) == static_cast<ssize_t>(sizeof outcome.stops))
            outcome.status = WEXITSTATUS(status);
    }
    close(master);
    close(report[0]);
    return outcome;
}

}  // namespace testing_support
