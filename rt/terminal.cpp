/*
 * Finds out whether the console can be drawn by absolute position. open_console picks a descriptor
 * to read from, has query_cursor ask the terminal where its cursor stands, and takes the screen
 * device only when an answer came and the size fits. The question changes the terminal's input
 * modes while it waits and puts them back before the device is made.
 */
#include "terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "screen.hpp"
#include "sys.hpp"
#include "write_fully.hpp"

namespace rt {

bool foreground_terminal(int fd) { return sys.isatty(fd) == 1 && tcgetpgrp(fd) == getpgrp(); }

int terminal_rows(int out_fd) {
    struct winsize size {};
    // A terminal can answer with a size of 0, which counts as unknown too.
    if (ioctl(out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
    return 25;
}

int terminal_cols(int out_fd) {
    struct winsize size {};
    if (ioctl(out_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::optional<CursorPosition> query_cursor(int out_fd, int in_fd, int timeout_ms) {
    struct termios before {};
    if (tcgetattr(in_fd, &before) != 0) return std::nullopt;
    struct termios quiet = before;
    // The reply ends without a newline, so line mode would hold it back; with echo on it would
    // appear on the screen.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With both at 0 a read returns at once with what is there, which leaves the waiting to poll
    // and the deadline.
    quiet.c_cc[VMIN] = 0;
    quiet.c_cc[VTIME] = 0;
    if (tcsetattr(in_fd, TCSANOW, &quiet) != 0) return std::nullopt;

    std::optional<CursorPosition> position;
    if (write_fully(out_fd, "\x1b[6n", 4).error == 0) {
        std::string reply;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (reply.find('R') == std::string::npos && reply.size() < 64) {
            // Worked out anew on each pass, so a reply in pieces or an interrupted poll does not
            // stretch the timeout: 120 ms into 300, the next poll waits about 180.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            struct pollfd p {in_fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            char chunk[32];
            const ssize_t n = sys.read(in_fd, chunk, sizeof chunk);
            if (n <= 0) break;
            reply.append(chunk, static_cast<std::size_t>(n));
        }
        // The last escape sequence counts, so keys typed ahead of the answer are skipped: ab, ESC,
        // [12;40R gives row 12, column 40.
        const auto start = reply.rfind("\x1b[");
        int row = 0;
        int col = 0;
        if (start != std::string::npos && std::sscanf(reply.c_str() + start, "\x1b[%d;%dR", &row, &col) == 2 &&
            row > 0 && col > 0)
            position = CursorPosition{row, col};
    }
    tcsetattr(in_fd, TCSANOW, &before);
    return position;
}

std::unique_ptr<ConsoleDevice> open_console(bool stdout_redirected) {
    if (stdout_redirected) return std::make_unique<StreamDevice>(STDOUT_FILENO);
    // The answer comes on the terminal's input: standard input when that is
    // the terminal, else the controlling terminal.
    int in_fd = STDIN_FILENO;
    bool opened = false;
    if (sys.isatty(STDIN_FILENO) != 1) {
        in_fd = sys.open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
        // Only a descriptor opened here is closed below; standard input stays open.
        opened = in_fd >= 0;
    }
    std::optional<CursorPosition> cursor;
    if (in_fd >= 0 && foreground_terminal(in_fd)) cursor = query_cursor(STDOUT_FILENO, in_fd, 300);
    if (opened) sys.close(in_fd);
    const int rows = terminal_rows(STDOUT_FILENO);
    // The screen is 80 columns wide; a narrower terminal wraps the lines itself.
    const bool fits = rows >= 2 && terminal_cols(STDOUT_FILENO) >= ScreenDevice::width_cols;
    // A terminal of 79 columns or of a single row ends here even when it reported its cursor.
    if (!cursor || !fits) return std::make_unique<StreamDevice>(STDOUT_FILENO, nullptr, true);
    return std::make_unique<ScreenDevice>(STDOUT_FILENO, rows, cursor->row, cursor->col);
}

}  // namespace rt
