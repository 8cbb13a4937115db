// The break key and the keyboard poll.
//
// The terminal's interrupt key (SIGINT) is the break key; SIGTERM and SIGHUP
// end a run the same way. The handlers only record the signal; the keyboard
// poll at the start of every step of the tool performs the break.
#pragma once

#include <csignal>

#include "hand_over.hpp"

namespace rt {

// The signal of the first break request, 0 while none is pending.
extern volatile std::sig_atomic_t break_request;

// Performs the pending break: discards typed-ahead keys and ends the run
// with the break notice. Does not return.
[[noreturn]] void perform_break();

// The keyboard poll: hands the gathered output over (a failed write-out
// ends the run there, as it would have before the break), then a flag test.
inline void poll_keyboard() {
    if (run_hand_over != nullptr) run_hand_over->hand_over();
    if (break_request != 0) perform_break();
}

// The keyboard hook: installs the break handlers (restarting system calls),
// ignores SIGPIPE and SIGXFSZ (a closed pipe or a file size limit then shows
// as a failed write), and switches echo off on a terminal at standard input,
// so typed keys and the interrupt key's "^C" do not land on the screen.
void install_keyboard_hook();
// Puts back the dispositions and the terminal's input mode, leaving the
// break signals blocked for the last steps before the process exits.
// Idempotent.
void remove_keyboard_hook();

// Waits for one key on the terminal at `fd`, without echo: waits a moment,
// discards what was typed ahead, reads one key (an escape sequence counts as
// one) and restores the terminal. The interrupt key does not end the wait;
// SIGTERM, SIGHUP and a terminal that goes away do.
void wait_for_key(int fd);

}  // namespace rt
