// The terminal behind standard output: its size, its cursor, and the
// console device that draws on it.
#pragma once

#include <memory>
#include <optional>

#include "rt/console/console.hpp"
#include "rt/console/screen.hpp"

namespace rt {

// The display's row and column counts (TIOCGWINSZ on `out_fd`); 0 when the
// terminal does not tell.
int terminal_rows(int out_fd);
int terminal_cols(int out_fd);

// Asks the terminal where its cursor stands (a cursor position report) and
// reads the answer from `in_fd` for at most `timeout_ms`. Asked only when
// no typed input is pending (it would be read with the answer). The answer
// is taken exactly, ESC [ row ; col R with numbers of at most four digits;
// other bytes that come with it are no part of it. nullopt when there is no
// answer, or no question.
std::optional<CursorPosition> query_cursor(int out_fd, int in_fd, int timeout_ms);

// The reply parser, for tests: the position in `reply`, if it holds one.
std::optional<CursorPosition> parse_cursor_reply(std::string_view reply);

// The console device for this run: stream mode when standard output is
// redirected; screen mode on a terminal of 80 columns and at least 3 rows
// that reports its cursor; otherwise a stream of glyphs that never moves the
// cursor by absolute position.
// The console writes through `output`, whose console is standard output.
std::unique_ptr<ConsoleDevice> open_console(Gather& output, bool stdout_redirected);

}  // namespace rt
