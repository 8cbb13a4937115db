// The break key and the keyboard poll.
//
// The terminal's interrupt key (SIGINT) is the break key; SIGTERM and SIGHUP
// end a run the same way (signals.hpp). The handlers only record the
// signal; the keyboard poll at the start of every step of the tool performs
// the break.
#pragma once

#include "rt/base/signals.hpp"
#include "rt/console/cursor_report.hpp"
#include "rt/output/gather.hpp"

namespace rt {

// Performs the pending break: discards typed-ahead keys and ends the run
// with the break notice. Does not return.
[[noreturn]] void perform_break();

// The keyboard poll: hands the run's gathered output over (a failed
// write-out ends the run there, as it would have before the break), serves a
// stop, ends the run by a quit (its output buffer lost, as it was), takes a
// late cursor report, then performs a break.
inline void poll_keyboard(Gather& output) {
    output.hand_over_at_poll();
    if (job_signal_request != 0) {
        serve_stops();
        if (quit_pending()) end_by_quit();
    }
    if (late_report_watched()) take_late_report();
    if (break_request != 0) perform_break();
}

// Waits for one key on the terminal at `fd`, without echo, where the
// process is in that terminal's foreground: waits a moment, discards what
// was typed ahead, reads one key (an escape sequence counts as one) and puts
// back the modes it changed. A late cursor report is no key. The interrupt
// key does not end the wait;
// SIGTERM, SIGHUP, a move to the background and a terminal that goes away do.
void wait_for_key(int fd);

}  // namespace rt
