// The terminal behind standard output: its size, its cursor, and the
// console device that draws on it.
#pragma once

#include <memory>
#include <optional>

#include "rt/console/console.hpp"
#include "rt/console/cursor_report.hpp"
#include "rt/console/screen.hpp"

namespace rt {

// The display's row and column counts (TIOCGWINSZ on `out_fd`); 0 when the
// terminal does not tell.
int terminal_rows(int out_fd);
int terminal_cols(int out_fd);

// The console device for this run: stream mode when standard output is
// redirected; screen mode on a terminal of 80 columns and at least 3 rows
// that reports its cursor within a short wait; otherwise a stream of glyphs that never moves the
// cursor by absolute position.
// The console writes through `output`, whose console is standard output.
std::unique_ptr<ConsoleDevice> open_console(Gather& output, bool stdout_redirected);

}  // namespace rt
