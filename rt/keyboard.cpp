#include "keyboard.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "run_end.hpp"
#include "sys.hpp"
#include "terminal.hpp"

namespace rt {

volatile std::sig_atomic_t break_request = 0;

namespace {

constexpr std::array<int, 3> break_signals{SIGINT, SIGTERM, SIGHUP};
constexpr std::array<int, 2> ignored_signals{SIGPIPE, SIGXFSZ};

struct Saved {
    bool installed = false;
    std::array<struct sigaction, break_signals.size()> breaks{};
    std::array<struct sigaction, ignored_signals.size()> ignored{};
    bool input_mode_changed = false;
    struct termios input_mode {};
} saved;

extern "C" void on_break_signal(int signal_number) {
    if (break_request == 0) break_request = signal_number;
}

}  // namespace

void perform_break() {
    const int signal_number = break_request;
    break_request = 0;
    if (foreground_terminal(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
    throw RunEnd{stop_code_break, Site{}, 128 + signal_number};
}

void install_keyboard_hook() {
    if (saved.installed) return;
    if (foreground_terminal(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved.input_mode) == 0) {
        struct termios quiet = saved.input_mode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOCTL);
        saved.input_mode_changed = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    struct sigaction action {};
    action.sa_handler = on_break_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < break_signals.size(); ++i)
        sigaction(break_signals[i], &action, &saved.breaks[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < ignored_signals.size(); ++i)
        sigaction(ignored_signals[i], &ignore, &saved.ignored[i]);
    saved.installed = true;
}

void remove_keyboard_hook() {
    if (!saved.installed) return;
    // The run is ending and polls no more: a break signal from here on would
    // only kill a process whose files are already complete. Keep them blocked
    // until the process exits.
    sigset_t breaks;
    sigemptyset(&breaks);
    for (const int signal_number : break_signals) sigaddset(&breaks, signal_number);
    sigprocmask(SIG_BLOCK, &breaks, nullptr);
    if (saved.input_mode_changed) {
        // The job may have been put in the background since; putting the
        // echo back must not stop it there.
        struct sigaction ignore {};
        struct sigaction before {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGTTOU, &ignore, &before);
        tcsetattr(STDIN_FILENO, TCSANOW, &saved.input_mode);
        sigaction(SIGTTOU, &before, nullptr);
    }
    saved.input_mode_changed = false;
    for (std::size_t i = 0; i < break_signals.size(); ++i) sigaction(break_signals[i], &saved.breaks[i], nullptr);
    for (std::size_t i = 0; i < ignored_signals.size(); ++i)
        sigaction(ignored_signals[i], &saved.ignored[i], nullptr);
    saved.installed = false;
}

void wait_for_key(int fd) {
    struct termios before {};
    if (tcgetattr(fd, &before) != 0) return;
    struct termios raw = before;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);

    const struct timespec pause{0, 100'000'000};
    nanosleep(&pause, nullptr);
    tcflush(fd, TCIFLUSH);

    while (true) {
        struct pollfd p {fd, POLLIN, 0};
        const int ready = poll(&p, 1, 200);
        if (break_request == SIGINT) break_request = 0;  // the interrupt key is just swallowed here
        if (break_request != 0) break;                   // SIGTERM or SIGHUP: stop waiting
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        if ((p.revents & POLLIN) == 0) break;  // the terminal went away
        std::array<char, 64> key{};
        // One read takes a whole escape sequence, which the terminal sends at once.
        if (sys.read(fd, key.data(), key.size()) < 0 && errno == EINTR) continue;
        break;
    }
    tcflush(fd, TCIFLUSH);
    tcsetattr(fd, TCSANOW, &before);
}

}  // namespace rt
