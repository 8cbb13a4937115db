// The terminal behind standard output: its size, its cursor, and the
// console device that draws on it.
#pragma once

#include <memory>
#include <optional>

#include "console.hpp"

namespace rt {

struct CursorPosition {
    int row = 1;
    int col = 1;
};

// True when `fd` is a terminal and this process is in its foreground: only
// then may the run change its modes or read from it without being stopped
// (a background job that does either gets SIGTTOU or SIGTTIN).
bool foreground_terminal(int fd);

// The display's row and column counts (TIOCGWINSZ on `out_fd`; 25 and 80
// when unknown).
int terminal_rows(int out_fd);
int terminal_cols(int out_fd);

// Asks the terminal where its cursor stands (a cursor position report),
// reading the answer from `in_fd` for at most `timeout_ms`. nullopt when no
// answer comes.
std::optional<CursorPosition> query_cursor(int out_fd, int in_fd, int timeout_ms);

// The console device for this run: stream mode when standard output is
// redirected; screen mode on a terminal of 80 columns or more that reports
// its cursor; otherwise a stream of glyphs that never moves the cursor by
// absolute position.
std::unique_ptr<ConsoleDevice> open_console(bool stdout_redirected);

}  // namespace rt
