// The signals a run answers, and how: one table of roles (signal_rows), and
// one named predicate per role that every place asks.
//
//   ends the run (SIGINT, SIGTERM, SIGHUP): like a break, at the next
//       keyboard poll, with the status 128 + the signal; a system call that
//       blocks gives way to it (no restart), so a full pipe or a slow device
//       cannot hold the run.
//     gives way at once (SIGTERM, SIGHUP): a write that waits for its reader
//       gives way within a short moment, on a terminal too;
//     waits for paused output (SIGINT, the break key): on a terminal whose
//       output the user paused (Ctrl+S), the write waits, so that the user
//       sees the break notice when the output goes on.
//   served inside a write (SIGTSTP, SIGTTOU; SIGCONT; SIGQUIT): a stop puts
//       the terminal back and stops the job, also from inside a write that
//       it interrupted or cut short (a write from the background under
//       `stty tostop` raises SIGTTOU: that run stops as Ctrl+Z stops it); the
//       continue sets the screen up again; a quit makes a waiting write give
//       way at once, puts the terminal back and ends the process by SIGQUIT
//       at the next keyboard poll.
//   ignored (SIGPIPE, SIGXFSZ): a closed pipe or a file size limit is a
//       failed write.
// The give-way timer's own signal (a real-time one, not SIGALRM) is no row:
// the first ending signal or quit starts a repeating timer whose ticks
// interrupt a call that waits for a reader, so that it can give way
// (write_fully.hpp); where no timer can be had, the writes wait in ppoll
// instead. A signal that was ignored when the run started (nohup, a
// background job of a script) stays ignored. The handlers only set flags
// (they never nest: each blocks the others); the run's own code acts on them.
#pragma once

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace rt {

enum class Role : unsigned char {
    breaks,     // the break key: ends the run, waits for paused output
    ends,       // ends the run like a break, gives way at once
    stops,      // served inside a write: the terminal put back, the job stopped
    continues,  // served inside a write: the screen set up again
    quits,      // served inside a write: gives way at once, then the process ends by it
    ignored,
};

struct SignalRow {
    int number = 0;
    Role role = Role::ignored;
};

// Every signal the run catches or ignores, with its role. A new signal of a
// known role is one row here.
inline constexpr std::array signal_rows{
    SignalRow{SIGINT, Role::breaks},     SignalRow{SIGTERM, Role::ends},      SignalRow{SIGHUP, Role::ends},
    SignalRow{SIGTSTP, Role::stops},     SignalRow{SIGTTOU, Role::stops},     SignalRow{SIGCONT, Role::continues},
    SignalRow{SIGQUIT, Role::quits},     SignalRow{SIGPIPE, Role::ignored},   SignalRow{SIGXFSZ, Role::ignored},
};

// The roles, one predicate each.
using RolePredicate = bool (*)(Role);
constexpr bool ends_run(Role role) { return role == Role::breaks || role == Role::ends; }
constexpr bool gives_way_at_once(Role role) { return role == Role::ends || role == Role::quits; }
constexpr bool waits_for_paused_output(Role role) { return role == Role::breaks; }
constexpr bool served_inside_write(Role role) {
    return role == Role::stops || role == Role::continues || role == Role::quits;
}
constexpr bool stops_the_job(Role role) { return role == Role::stops; }
constexpr bool caught(Role role) { return role != Role::ignored; }
// The next keyboard poll ends the run: a break, an ending signal or a quit.
constexpr bool ends_at_next_poll(Role role) { return ends_run(role) || role == Role::quits; }

// The role of `signal_number`; Role::ignored for a signal of no row (the
// run leaves it as it found it).
constexpr Role role_of(int signal_number) {
    for (const SignalRow& row : signal_rows)
        if (row.number == signal_number) return row.role;
    return Role::ignored;
}

// The first signal that ends the run to arrive (its number), 0 while none is
// pending: the break, whose exit status is 128 + this number.
// Process-wide: the handlers write it.
extern volatile std::sig_atomic_t break_request;

// A signal served inside a write (a stop, a continue, a quit) arrived and
// waits for the run's code. Process-wide: the handlers write it.
extern volatile std::sig_atomic_t job_signal_request;

// True when the run's code should come to a keyboard poll at once: a break,
// a stop or a quit waits there.
inline bool poll_is_due() { return break_request != 0 || job_signal_request != 0; }

// A signal whose role `role` names arrived and was not yet taken.
bool arrived(RolePredicate role);

// A break or a quit came: the next keyboard poll ends the run, so a step
// after a console write that met one does nothing more.
inline bool run_ends_at_next_poll() { return arrived(ends_at_next_poll); }

// Each signal that arrived and was not yet taken: a second one is kept
// apart from the first, never lost.
bool signal_pending(int signal_number);
// Takes a pending break key back, as the key prompt does: it does not end
// the wait. A signal that ends the run and came behind it becomes the break
// request.
void swallow_interrupt();
// True from the first ending signal or quit on: a write that would block gives way.
bool run_is_ending();
// A quit arrived and waits for the next keyboard poll.
bool quit_pending();
// True where the run's own handler catches `signal_number`: installed, and
// the signal was not ignored at the start.
bool signal_caught(int signal_number);

// The retry of a call that a signal may interrupt where the run may end:
// `call` again while it fails (-1) with EINTR, unless a signal of a role
// that `ends` names has arrived (then its -1 and EINTR stand). A stop is
// not served here: the caller knows what to put back before it.
template <typename Call>
auto retry_unless_run_ends(RolePredicate ends, Call&& call);

// Forgets every signal that arrived: for a caller that makes several runs
// in one process.
void forget_signals();

// Installs the handlers (before any terminal change) in one pass, one call
// per row, each only where its signal is not ignored, and makes the
// give-way timer. Idempotent.
void install_signal_handlers();
// For the last steps before the process exits: every caught signal waits
// from here on (a late one would only kill a run whose files are complete)
// and the timer is gone. The dispositions stay: the process ends.
void quiet_signals_for_exit();
// Puts the dispositions and the mask back as install found them, for a
// caller that goes on (a test, the sweep). Idempotent.
void remove_signal_handlers();

// The give-way timer, made at the first write that can wait (a run whose
// console is a file never needs it) and armed by the signal that ends the
// run. True where a write that can wait must wait in ppoll instead, with
// the caught signals let through (write_fully): the handlers are in place
// and no timer can be had (timer_create, timer_settime or the mask refused,
// as under RLIMIT_SIGPENDING 0). Makes the timer on its first call.
bool writes_wait_without_timer();
// True once the timer was tried (made or refused).
bool give_way_timer_tried();

// The signals the run catches (every row but the ignored ones): a wait that
// must see each of them blocks them while it looks at the flags, and lets
// them through in the wait itself (ppoll).
sigset_t caught_signals();
// sigprocmask through the calls below, which a test may refuse.
int change_signal_mask(int how, const sigset_t* set, sigset_t* old);

// The calls the signal layer makes to get its timer, which a test may
// refuse: a guard swaps them for its scope, as SysOverride does the seam's.
struct TimerCalls {
    int (*create)(clockid_t clock, struct sigevent* event, timer_t* timer);
    int (*settime)(timer_t timer, int flags, const struct itimerspec* value, struct itimerspec* old);
    int (*mask)(int how, const sigset_t* set, sigset_t* old);  // sigprocmask
};
class TimerOverride {
public:
    TimerOverride();
    TimerOverride(const TimerOverride&) = delete;
    TimerOverride& operator=(const TimerOverride&) = delete;
    ~TimerOverride();
    TimerCalls* operator->();

private:
    TimerCalls saved_;
};

// What owns the terminal while the job stops and goes on: the console
// device that draws on it, from its construction to its destruction.
class TerminalOwner {
public:
    // Puts the terminal back as it was found, for a stop or an end by signal.
    virtual void suspend() = 0;
    // Sets it up again, if the process is in the terminal's foreground.
    virtual void resume() = 0;

protected:
    ~TerminalOwner() = default;
    // This one owns the terminal from now on / no longer. Process-wide: a
    // stop is served inside whatever write it interrupts.
    void take_terminal();
    void release_terminal();
};
// True while some console device owns the terminal.
bool terminal_owned();

// What the run's files must show before the job stops or ends by a quit,
// where its user can look at them: the gather, while it holds a file whose
// old bytes are cut only at its close (output_file.hpp, invariant 8).
class FileSettler {
public:
    virtual void settle_files() = 0;

protected:
    ~FileSettler() = default;
    // This one settles from now on / no longer. Process-wide: a stop is
    // served inside whatever write it interrupts.
    void take_settling();
    void release_settling();
};

// Serves a pending stop (suspend, stop, resume) or continue (resume); a
// quit stays pending for the keyboard poll. Called where the run can act:
// the keyboard poll, the key prompt, the copy between chunks, a write that
// a signal interrupted or cut short. The continue that wakes the job is
// taken before resume runs: what resume waits for (the cursor's answer)
// gives way only to a signal that came after it. True when the job stopped
// here and was continued (a stop in an orphaned process group, which the
// kernel does not carry out, returns false).
bool serve_stops();
// The stop that a write from the background raises (SIGTTOU, under `stty
// tostop`), served before the write is made: for a writer whose bytes
// depend on where the continue sets the screen up. Only where the run
// catches SIGTTOU. True as serve_stops says.
bool stop_before_background_write();
// The quit: the terminal put back, then the process ends by SIGQUIT. The
// caller has handed over what the unbatched run would have written by then.
[[noreturn]] void end_by_quit();

template <typename Call>
auto retry_unless_run_ends(RolePredicate ends, Call&& call) {
    while (true) {
        auto result = call();
        if (!(result == -1 && errno == EINTR) || arrived(ends)) return result;
    }
}

}  // namespace rt
