// The signals a run answers, and how.
//
//   SIGINT (the break key), SIGTERM, SIGHUP  end the run like a break, at the
//       next keyboard poll; a system call that blocks gives way to them (no
//       restart), so a full pipe or a slow device cannot hold the run.
//   SIGTSTP  the terminal is put back, the job stops; when it goes on, the
//       screen is set up again where the cursor then stands.
//   SIGCONT  the same setting up, after a stop by other hands.
//   SIGQUIT  the terminal is put back, and the process ends by SIGQUIT as its
//       default would have ended it (at a keyboard poll, after the hand-over).
//   SIGPIPE, SIGXFSZ  ignored: a closed pipe or a file size limit is a
//       failed write.
//   SIGALRM  caught and nothing else: the first ending signal starts a
//       repeating timer, whose ticks interrupt a call that waits for a
//       reader, so that it can give way (write_fully.hpp).
// A signal that was ignored when the run started (nohup, a background job
// of a script) stays ignored. The handlers only set flags; the run's own
// code acts on them.
#pragma once

#include <csignal>

namespace rt {

// The first of SIGINT, SIGTERM and SIGHUP to arrive (its number), 0 while
// none is pending: the break, whose exit status is 128 + this number.
extern volatile std::sig_atomic_t break_request;

// Each ending signal that arrived and was not yet taken: a second one is
// kept apart from the first, never lost.
bool signal_pending(int signal_number);
// Takes a pending SIGINT back, as the key prompt does: the break key does
// not end the wait. A SIGTERM or SIGHUP behind it becomes the break request.
void swallow_interrupt();
// True from the first ending signal on: a write that would block gives way.
bool ending_signal_arrived();

// Forgets every signal that arrived: for a caller that makes several runs
// in one process.
void forget_signals();

// Installs the handlers (before any terminal change), each only where its
// signal is not ignored. Idempotent.
void install_signal_handlers();
// Puts the dispositions back, leaving the ending signals blocked for the
// last steps before the process exits: a late one would only kill a run
// whose files are complete. Idempotent.
void remove_signal_handlers();

// A stop, a continue or a quit that arrived and waits for the run's code.
extern volatile std::sig_atomic_t job_signal_request;

// What owns the terminal while the job stops and goes on.
class TerminalOwner {
public:
    // Puts the terminal back as it was found, for a stop or an end by signal.
    virtual void suspend() = 0;
    // Sets it up again, if the process is in the terminal's foreground.
    virtual void resume() = 0;

protected:
    ~TerminalOwner() = default;
};
extern TerminalOwner* terminal_owner;

// Serves a pending stop (suspend, stop, resume), continue (resume) or quit
// (suspend, end by SIGQUIT). Called where the run can act: the keyboard
// poll, the key prompt, the copy between chunks, a console write.
void serve_job_signals();

}  // namespace rt
