#include "rt/keyboard.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "rt/base/run_end.hpp"
#include "rt/sys/sys.hpp"
#include "rt/console/cursor_report.hpp"
#include "rt/console/terminal_modes.hpp"

namespace rt {
namespace {

// Keys typed ahead go: those the run read meanwhile and those the terminal
// still holds.
void discard_typed_ahead(int fd) {
    drop_typed_keys();
    sys.tcflush(fd, TCIFLUSH);
}

}  // namespace

void perform_break() {
    const int signal_number = break_request;
    break_request = 0;
    // The break discards the keys typed ahead, on the terminal the run draws
    // on; a terminal the run does not use (output to a pager) keeps them.
    if (terminal_owned() && foreground_terminal(STDIN_FILENO)) {
        discard_typed_ahead(STDIN_FILENO);
    }
    throw RunEnd{stop_code_break, Site{}, 128 + signal_number};
}

void wait_for_key(int fd) {
    ModeChange raw;
    if (!raw.apply(fd, ICANON | ECHO, true, 1, 0)) return;

    // The break key does not end the pause; a signal that gives way at once does.
    struct timespec pause {0, 100'000'000};
    retry_unless_run_ends(gives_way_at_once, [&] { return sys.nanosleep(&pause, &pause); });
    discard_typed_ahead(fd);

    while (true) {
        struct pollfd p {fd, POLLIN, 0};
        const int ready = sys.poll(&p, 1, 200);
        const int saved = errno;
        swallow_interrupt();  // the interrupt key does not end the wait
        if (job_signal_request != 0) {
            // A stop puts the terminal back; the wait goes on where the job
            // goes on in the foreground.
            raw.undo();
            serve_stops();
            if (quit_pending()) end_by_quit();
            if (!raw.apply(fd, ICANON | ECHO, true, 1, 0)) break;
            continue;
        }
        if (arrived(ends_run)) break;
        if (ready < 0 && saved == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) {
            if (!foreground_terminal(fd)) break;  // a job in the background cannot wait for a key
            // The start of a cursor report whose rest never came was the Esc key.
            if (!held_report_start().empty()) break;
            continue;
        }
        if ((p.revents & POLLIN) == 0) break;  // the terminal went away
        std::array<char, 64> key{};
        // One read takes a whole escape sequence, which the terminal sends at once.
        const ssize_t n = sys.read(fd, key.data(), key.size());
        if (n < 0 && errno == EINTR) continue;
        // A late cursor report that comes now is no key.
        if (n > 0 && without_late_report({key.data(), static_cast<std::size_t>(n)}).empty()) continue;
        break;
    }
    if (foreground_terminal(fd)) {
        discard_typed_ahead(fd);
    }
}

}  // namespace rt
