// Why a run failed, in English, for a user at a terminal. The console says
// it as the DOS tool did ("Keine Datei vorhanden!" for a missing, an
// unreadable and an empty file alike; a notice that names no file); where
// standard error is a terminal, one or two lines there, after the end, say
// which file and what the system said of it. Nothing else changes.
#pragma once

#include <string>
#include <string_view>

#include "app/run_driver.hpp"
#include "rt/files/directory_lock.hpp"

namespace app {

// The lines (each ending in a line end) that explain the end of the run of
// `tail` that `report` tells and that ended with `exit_status`; empty for
// an end that needs none (a conversion, a break). `lock`: whether another
// run held the directory. Looks at the run's files as they are now.
std::string end_reason(std::string_view tail, const RunReport& report, int exit_status, rt::LockState lock);

// Writes end_reason() to standard error where that is a terminal.
void explain_end(std::string_view tail, const RunReport& report, int exit_status, rt::LockState lock);

}  // namespace app
