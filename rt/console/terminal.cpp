#include "rt/console/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

#include "rt/console/stream.hpp"
#include "rt/console/terminal_modes.hpp"
#include "rt/sys/sys.hpp"

namespace rt {
namespace {

// The short wait for the cursor's position, at start and after a stop: a
// local terminal answers within a few milliseconds, one behind a slow link
// later (cursor_report.hpp).
constexpr std::chrono::milliseconds answer_wait{300};

// Asks the terminal's input: standard input when that is the terminal, else
// the controlling terminal, opened for the question and closed after it.
std::optional<CursorPosition> ask_terminal() {
    if (sys.isatty(STDIN_FILENO) == 1) return ask_cursor(STDOUT_FILENO, STDIN_FILENO, false, answer_wait);
    const int tty = retry_eintr([] { return sys.open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0); });
    if (tty < 0) return std::nullopt;
    return ask_cursor(STDOUT_FILENO, tty, true, answer_wait);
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

std::unique_ptr<ConsoleDevice> open_console(Gather& output, bool stdout_redirected) {
    if (stdout_redirected) return std::make_unique<StreamDevice>(output);
    const int rows = terminal_rows(STDOUT_FILENO);
    // The screen is 80 columns wide; a narrower terminal wraps the lines
    // itself. A text area needs two rows above the bottom one.
    const bool fits = rows >= 3 && terminal_cols(STDOUT_FILENO) >= width_cols;
    std::optional<CursorPosition> cursor;
    if (fits && foreground_terminal(STDOUT_FILENO)) cursor = ask_terminal();
    if (!cursor) return std::make_unique<StreamDevice>(output, true);
    auto screen = std::make_unique<ScreenDevice>(output, rows, cursor->row, cursor->col);
    screen->set_locator([] { return ask_terminal(); });
    return screen;
}

}  // namespace rt
