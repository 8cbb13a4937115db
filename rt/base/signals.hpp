// The signals a run answers, and how.
//
//   SIGINT (the break key), SIGTERM, SIGHUP  end the run like a break, at the
//       next keyboard poll; a system call that blocks gives way to them (no
//       restart), so a full pipe or a slow device cannot hold the run.
//   SIGTSTP  the terminal is put back, the job stops; when it goes on, the
//       screen is set up again where the cursor then stands.
//   SIGCONT  the same setting up, after a stop by other hands.
//   SIGQUIT  at the next keyboard poll (a write that waits gives way to it),
//       the terminal is put back and the process ends by SIGQUIT as its
//       default would have ended it: the output buffer is lost, as it was.
//   SIGPIPE, SIGXFSZ  ignored: a closed pipe or a file size limit is a
//       failed write.
//   the give-way timer's own signal (a real-time signal, not SIGALRM): the
//       first ending signal starts a repeating timer whose ticks interrupt a
//       call that waits for a reader, so that it can give way
//       (write_fully.hpp). It is caught and unblocked whatever the run
//       inherited, so no inherited disposition or mask can eat a tick.
// A signal that was ignored when the run started (nohup, a background job
// of a script) stays ignored. The handlers only set flags; the run's own
// code acts on them.
#pragma once

#include <csignal>

namespace rt {

// The first of SIGINT, SIGTERM and SIGHUP to arrive (its number), 0 while
// none is pending: the break, whose exit status is 128 + this number.
// Process-wide: the handlers write it.
extern volatile std::sig_atomic_t break_request;

// A stop, a continue or a quit that arrived and waits for the run's code.
// Process-wide: the handlers write it.
extern volatile std::sig_atomic_t job_signal_request;

// True when the run's code should come to a keyboard poll at once: a break,
// a stop or a quit waits there.
inline bool poll_is_due() { return break_request != 0 || job_signal_request != 0; }

// A quit that arrived. Process-wide: the handler writes it.
extern volatile std::sig_atomic_t quit_request;

// A break or a quit came: the next keyboard poll ends the run, so a step
// after a console write that met one does nothing more.
inline bool run_ends_at_next_poll() { return break_request != 0 || quit_request != 0; }

// Each ending signal that arrived and was not yet taken: a second one is
// kept apart from the first, never lost.
bool signal_pending(int signal_number);
// Takes a pending SIGINT back, as the key prompt does: the break key does
// not end the wait. A SIGTERM or SIGHUP behind it becomes the break request.
void swallow_interrupt();
// True from the first ending signal or quit on: a write that would block gives way.
bool run_is_ending();
// A quit arrived and waits for the next keyboard poll.
bool quit_pending();

// Forgets every signal that arrived: for a caller that makes several runs
// in one process.
void forget_signals();

// Installs the handlers (before any terminal change), each only where its
// signal is not ignored, and the give-way timer. Idempotent.
void install_signal_handlers();
// Puts the dispositions back, leaving the ending signals blocked for the
// last steps before the process exits: a late one would only kill a run
// whose files are complete. Idempotent.
void remove_signal_handlers();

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
// Process-wide: a stop is served inside whatever write it interrupts.
extern TerminalOwner* terminal_owner;

// Serves a pending stop (suspend, stop, resume) or continue (resume); a
// quit stays pending for the keyboard poll. Called where the run can act:
// the keyboard poll, the key prompt, the copy between chunks, a write that
// a signal interrupted or cut short.
void serve_stops();
// The quit: the terminal put back, then the process ends by SIGQUIT. The
// caller has handed over what the unbatched run would have written by then.
[[noreturn]] void end_by_quit();

}  // namespace rt
