// A job on a real terminal of the test's own: a pseudo-terminal whose
// session leader plays the shell, so that a test in the unit binary can run
// code in the terminal's background or foreground, be stopped by the
// kernel (SIGTTOU) or by itself, and be continued the way a shell's `bg`
// and `fg` continue it.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// What the shell does at a stop of its job: it takes the terminal back, as
// a shell does, then continues the job with the terminal (`fg`) or without
// it (`bg`).
enum class AtStop { fg, bg };

struct JobOutcome {
    int status = -1;       // the job's exit status; -1: it did not end in time (killed) or could not start
    int stops = 0;         // how often it stopped
    std::string terminal;  // every byte it sent to the terminal
};

// Runs `body(terminal)` in a process group of its own on a fresh terminal
// (descriptor `terminal`) under `stty tostop`, in the terminal's foreground
// from the start where `foreground`. At each stop the shell does the next
// of `at_stops` (`fg` once they are used up). `body` ends the process with
// its status (it returns: 0). A job still there after `limit_s` seconds is
// killed.
JobOutcome in_terminal_job(void (*body)(int terminal), bool foreground, std::vector<AtStop> at_stops,
                           int limit_s = 10);

}  // namespace testing_support
