#include "rt/console/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "rt/console/stream.hpp"
#include "rt/console/terminal_modes.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace rt {
namespace {

bool input_pending(int in_fd) {
    int queued = 0;
    if (sys.input_queued(in_fd, &queued) == 0 && queued > 0) return true;
    struct pollfd p {in_fd, POLLIN, 0};
    return sys.poll(&p, 1, 0) > 0;
}

// The terminal's input: standard input when that is the terminal, else the
// controlling terminal, opened for the question and closed after it.
std::optional<CursorPosition> ask_terminal(int timeout_ms) {
    int in_fd = STDIN_FILENO;
    bool opened = false;
    if (sys.isatty(STDIN_FILENO) != 1) {
        in_fd = sys.open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0);
        opened = in_fd >= 0;
    }
    std::optional<CursorPosition> cursor;
    if (in_fd >= 0) cursor = query_cursor(STDOUT_FILENO, in_fd, timeout_ms);
    if (opened) sys.close(in_fd);
    return cursor;
}

}  // namespace

int terminal_rows(int out_fd) {
    struct winsize size {};
    if (sys.window_size(out_fd, &size) == 0) return size.ws_row;
    return 0;
}

int terminal_cols(int out_fd) {
    struct winsize size {};
    if (sys.window_size(out_fd, &size) == 0) return size.ws_col;
    return 0;
}

std::optional<CursorPosition> parse_cursor_reply(std::string_view reply) {
    for (std::size_t start = reply.find("\x1b["); start != std::string_view::npos;
         start = reply.find("\x1b[", start + 1)) {
        std::size_t at = start + 2;
        int numbers[2] = {0, 0};
        bool good = true;
        for (int i = 0; i < 2 && good; ++i) {
            std::size_t digits = 0;
            while (at < reply.size() && reply[at] >= '0' && reply[at] <= '9' && digits < 5) {
                numbers[i] = numbers[i] * 10 + (reply[at] - '0');
                ++at;
                ++digits;
            }
            good = digits >= 1 && digits <= 4 && at < reply.size() && reply[at] == (i == 0 ? ';' : 'R');
            ++at;
        }
        if (good && numbers[0] > 0 && numbers[1] > 0) return CursorPosition{numbers[0], numbers[1]};
    }
    return std::nullopt;
}

std::optional<CursorPosition> query_cursor(int out_fd, int in_fd, int timeout_ms) {
    // Typed-ahead input is the shell's: neither read with the answer nor
    // lost. It is looked for once the terminal is out of line mode, where a
    // line that is only half typed counts too.
    ModeChange quiet;
    if (!quiet.apply(in_fd, ICANON | ECHO, true, 0, 0)) return std::nullopt;
    if (input_pending(in_fd)) return std::nullopt;
    std::optional<CursorPosition> position;
    if (write_fully(out_fd, "\x1b[6n", 4, WriteOptions{GiveWay::console, true}).written == 4) {
        std::string reply;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!(position = parse_cursor_reply(reply)) && reply.size() < 256) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            struct pollfd p {in_fd, POLLIN, 0};
            const int ready = sys.poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            // One byte at a time: nothing past the answer's R is taken.
            char byte = 0;
            const ssize_t n = sys.read(in_fd, &byte, 1);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            reply += byte;
        }
    }
    return position;
}

std::unique_ptr<ConsoleDevice> open_console(Gather& output, bool stdout_redirected) {
    if (stdout_redirected) return std::make_unique<StreamDevice>(output);
    const int rows = terminal_rows(STDOUT_FILENO);
    // The screen is 80 columns wide; a narrower terminal wraps the lines
    // itself. A text area needs two rows above the bottom one.
    const bool fits = rows >= 3 && terminal_cols(STDOUT_FILENO) >= width_cols;
    std::optional<CursorPosition> cursor;
    if (fits && foreground_terminal(STDOUT_FILENO)) cursor = ask_terminal(300);
    if (!cursor) return std::make_unique<StreamDevice>(output, true);
    auto screen = std::make_unique<ScreenDevice>(output, rows, cursor->row, cursor->col);
    screen->set_locator([] { return ask_terminal(300); });
    return screen;
}

}  // namespace rt
