#include "rt/base/signals.hpp"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace rt {

volatile std::sig_atomic_t break_request = 0;
volatile std::sig_atomic_t job_signal_request = 0;

namespace {

constexpr std::size_t row_count = signal_rows.size();

// Once the run is ending by a signal, a call that waits for a reader is
// interrupted this often, so it can give way (write_fully.hpp). The signal
// itself arms the timer: a call that begins to wait after the signal
// arrived is interrupted all the same.
constexpr long give_way_tick_ns = 10'000'000;

// The timer's own signal: a real-time one that nothing else of the run
// uses, so the state of SIGALRM that the run inherited plays no part.
int timer_signal() { return SIGRTMIN + 4; }

int real_sigprocmask(int how, const sigset_t* set, sigset_t* old) { return sigprocmask(how, set, old); }

const TimerCalls real_timer_calls{::timer_create, ::timer_settime, real_sigprocmask};

// The whole of the signal layer's process-wide state, in one place: the
// handlers write the flags and arm the timer, and they reach nothing else.
struct SignalState {
    // One flag per row: its signal arrived and was not yet taken.
    std::array<volatile std::sig_atomic_t, row_count> arrived{};
    volatile std::sig_atomic_t ending = 0;  // an ending signal or a quit came: the timer runs
    // The timer: made at the first write that can wait (its signal then
    // caught and let through), armed by the first ending signal or quit.
    volatile std::sig_atomic_t timer_made = 0;
    volatile std::sig_atomic_t timer_armed = 0;
    volatile std::sig_atomic_t timer_refused = 0;  // timer_create or timer_settime failed
    bool timer_tried = false;
    timer_t timer{};
    TimerCalls calls = real_timer_calls;
    // The dispositions found at the start, to be put back for a caller that goes on.
    bool installed = false;
    std::array<struct sigaction, row_count> before{};
    std::array<bool, row_count> changed{};
    struct sigaction timer_before {};
    bool timer_disposition_set = false;
    sigset_t mask_before{};
    // The console device that owns the terminal, for the stops.
    TerminalOwner* owner = nullptr;
    // What settles the run's files before a stop or a quit.
    FileSettler* settler = nullptr;
    // A stop that arrives while one is served (in the writes of its suspend
    // or resume) is served by the same loop, not by a second one inside it.
    bool serving_stop = false;
};
SignalState state;

int row_index(int signal_number) {
    for (std::size_t i = 0; i < row_count; ++i)
        if (signal_rows[i].number == signal_number) return static_cast<int>(i);
    return -1;
}

// Every signal a handler of the run catches, and the timer's: the handlers
// run with all of them blocked, so one never interrupts another (a nested
// SIGTERM would take the break request from a break that came first).
sigset_t caught_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const SignalRow& row : signal_rows)
        if (caught(row.role)) sigaddset(&set, row.number);
    sigaddset(&set, timer_signal());
    return set;
}

sigset_t only(int signal_number) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    return one;
}

// Arms (or disarms) the timer. Called from a handler too: timer_settime is
// safe there.
void arm_timer(bool on) {
    if (state.timer_made == 0) return;
    struct itimerspec tick {};
    if (on) tick.it_interval.tv_nsec = tick.it_value.tv_nsec = give_way_tick_ns;
    if (state.calls.settime(state.timer, 0, &tick, nullptr) != 0) {
        if (on) state.timer_refused = 1;
        return;
    }
    state.timer_armed = on ? 1 : 0;
}

// Stops the timer and takes a tick that came meanwhile and was not yet
// delivered, so that none can arrive once the signal has its old disposition.
void stop_give_way_timer() {
    if (state.timer_armed == 0) return;
    const sigset_t tick = only(timer_signal());
    sigset_t before;
    state.calls.mask(SIG_BLOCK, &tick, &before);
    arm_timer(false);
    const struct timespec now {0, 0};
    while (sigtimedwait(&tick, nullptr, &now) == timer_signal()) {
    }
    state.calls.mask(SIG_SETMASK, &before, nullptr);
}

extern "C" void on_signal(int signal_number) {
    if (signal_number == timer_signal()) return;  // it only interrupts a call that waits
    const int index = row_index(signal_number);
    if (index < 0) return;
    state.arrived[static_cast<std::size_t>(index)] = 1;
    const Role role = signal_rows[static_cast<std::size_t>(index)].role;
    if (ends_at_next_poll(role)) {
        if (state.ending == 0) {
            state.ending = 1;
            const int saved_errno = errno;
            arm_timer(true);
            errno = saved_errno;
        }
    }
    if (ends_run(role)) {
        if (break_request == 0) break_request = signal_number;
    } else {
        job_signal_request = 1;
    }
}

// A disposition with no flags: no SA_RESTART, so a blocked call gives way.
struct sigaction disposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = caught_set();
    return action;
}

void set_default_and_raise(int signal_number) {
    const struct sigaction plain = disposition(SIG_DFL);
    sigaction(signal_number, &plain, nullptr);
    const sigset_t one = only(signal_number);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal_number);
}

void reinstall(int signal_number) {
    const struct sigaction action = disposition(on_signal);
    sigaction(signal_number, &action, nullptr);
}

bool take_flag(std::size_t i) {
    const bool was = state.arrived[i] != 0;
    state.arrived[i] = 0;
    return was;
}

}  // namespace

bool arrived(RolePredicate role) {
    for (std::size_t i = 0; i < row_count; ++i)
        if (state.arrived[i] != 0 && role(signal_rows[i].role)) return true;
    return false;
}

bool signal_pending(int signal_number) {
    const int index = row_index(signal_number);
    return index >= 0 && state.arrived[static_cast<std::size_t>(index)] != 0;
}

void swallow_interrupt() {
    for (std::size_t i = 0; i < row_count; ++i)
        if (waits_for_paused_output(signal_rows[i].role)) state.arrived[i] = 0;
    if (break_request == 0 || !waits_for_paused_output(role_of(break_request))) return;
    break_request = 0;
    for (std::size_t i = 0; i < row_count; ++i)
        if (state.arrived[i] != 0 && ends_run(signal_rows[i].role)) {
            break_request = signal_rows[i].number;
            break;
        }
}

bool run_is_ending() { return state.ending != 0; }

bool quit_pending() {
    for (std::size_t i = 0; i < row_count; ++i)
        if (state.arrived[i] != 0 && signal_rows[i].role == Role::quits) return true;
    return false;
}

sigset_t caught_signals() {
    sigset_t set = caught_set();
    sigdelset(&set, timer_signal());
    return set;
}

int change_signal_mask(int how, const sigset_t* set, sigset_t* old) { return state.calls.mask(how, set, old); }

bool give_way_timer_tried() { return state.timer_tried || !state.installed; }

bool writes_wait_without_timer() {
    if (!state.installed) return false;  // no signal of the run's own to give way to
    if (!state.timer_tried) {
        // Made at the first write that can wait, not at the start: a run
        // whose console is a file never needs it.
        state.timer_tried = true;
        const sigset_t tick = only(timer_signal());
        const struct sigaction action = disposition(on_signal);
        sigaction(timer_signal(), &action, &state.timer_before);
        state.timer_disposition_set = true;
        struct sigevent event {};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = timer_signal();
        timer_t timer{};
        if (state.calls.create(CLOCK_MONOTONIC, &event, &timer) == 0 &&
            state.calls.mask(SIG_UNBLOCK, &tick, nullptr) == 0) {
            state.timer = timer;
            state.timer_made = 1;
            // A signal that came before the timer was made armed nothing.
            if (state.ending != 0 && state.timer_armed == 0) arm_timer(true);
        } else {
            state.timer_refused = 1;
        }
    }
    return state.timer_made == 0 || state.timer_refused != 0;
}

void forget_signals() {
    if (state.ending != 0) stop_give_way_timer();
    for (auto& flag : state.arrived) flag = 0;
    state.ending = 0;
    break_request = 0;
    job_signal_request = 0;
}

void install_signal_handlers() {
    if (state.installed) return;
    // One call per row sets the disposition and tells what was there. The
    // signals wait meanwhile: one that was ignored at start (nohup, a
    // background job of a script) gets its SIG_IGN back before it could be
    // taken, and a pending one is then dropped, as it would have been.
    sigset_t all;
    sigfillset(&all);
    const bool masked = state.calls.mask(SIG_BLOCK, &all, &state.mask_before) == 0;
    if (!masked) sigprocmask(SIG_SETMASK, nullptr, &state.mask_before);
    for (std::size_t i = 0; i < row_count; ++i) {
        const SignalRow& row = signal_rows[i];
        const struct sigaction action = disposition(caught(row.role) ? on_signal : SIG_IGN);
        sigaction(row.number, &action, &state.before[i]);
        state.changed[i] = state.before[i].sa_handler != SIG_IGN;
        if (!state.changed[i] && caught(row.role)) sigaction(row.number, &state.before[i], nullptr);
    }
    state.installed = true;
    state.timer_tried = false;
    if (masked) state.calls.mask(SIG_SETMASK, &state.mask_before, nullptr);
}

bool signal_caught(int signal_number) {
    const int index = row_index(signal_number);
    return state.installed && index >= 0 && state.changed[static_cast<std::size_t>(index)] &&
           caught(signal_rows[static_cast<std::size_t>(index)].role);
}

void quiet_signals_for_exit() {
    if (!state.installed) return;
    const sigset_t set = caught_set();
    state.calls.mask(SIG_BLOCK, &set, nullptr);
    if (state.timer_made != 0) timer_delete(state.timer);
    state.timer_made = 0;
    state.timer_armed = 0;
}

void remove_signal_handlers() {
    if (!state.installed) return;
    // Every caught signal waits while the timer goes and the dispositions
    // come back: a quit could otherwise arm the timer being deleted.
    const sigset_t set = caught_set();
    state.calls.mask(SIG_BLOCK, &set, nullptr);
    stop_give_way_timer();
    if (state.timer_made != 0) timer_delete(state.timer);
    state.timer_made = 0;
    state.timer_armed = 0;
    state.timer_refused = 0;
    // What arrived for this run and was not delivered ends with it.
    const struct timespec now {0, 0};
    while (sigtimedwait(&set, nullptr, &now) > 0) {
    }
    if (state.timer_disposition_set) sigaction(timer_signal(), &state.timer_before, nullptr);
    state.timer_disposition_set = false;
    for (std::size_t i = 0; i < row_count; ++i)
        if (state.changed[i]) sigaction(signal_rows[i].number, &state.before[i], nullptr);
    state.calls.mask(SIG_SETMASK, &state.mask_before, nullptr);
    state.installed = false;
}

TimerOverride::TimerOverride() : saved_(state.calls) {}
TimerOverride::~TimerOverride() { state.calls = saved_; }
TimerCalls* TimerOverride::operator->() { return &state.calls; }

void TerminalOwner::take_terminal() { state.owner = this; }

void TerminalOwner::release_terminal() {
    if (state.owner == this) state.owner = nullptr;
}

bool terminal_owned() { return state.owner != nullptr; }

void FileSettler::take_settling() { state.settler = this; }

void FileSettler::release_settling() {
    if (state.settler == this) state.settler = nullptr;
}

bool serve_stops() {
    // No hand-over here: this may run in the middle of one (a console write
    // that a stop interrupted). The keyboard poll hands over before it serves.
    if (state.serving_stop) return false;
    state.serving_stop = true;
    bool continued = false;
    while (true) {
        job_signal_request = 0;
        bool stop = false;
        bool resume = false;
        for (std::size_t i = 0; i < row_count; ++i) {
            if (stops_the_job(signal_rows[i].role)) stop = take_flag(i) || stop;
            if (signal_rows[i].role == Role::continues) resume = take_flag(i) || resume;
        }
        if (!stop && !resume) break;
        if (stop) {
            if (state.settler != nullptr) state.settler->settle_files();
            if (state.owner != nullptr) state.owner->suspend();
            set_default_and_raise(SIGTSTP);  // the job stops here until it is continued
            reinstall(SIGTSTP);
            // The continue that woke the job is served now, also where its
            // own handler ran before SIGTSTP was caught again; its flags are
            // taken first, so that only a signal that came after it stands.
            job_signal_request = 0;
            bool woken = false;
            for (std::size_t i = 0; i < row_count; ++i)
                if (signal_rows[i].role == Role::continues) woken = take_flag(i) || woken;
            continued = continued || woken;
            resume = true;
        }
        if (resume && state.owner != nullptr) state.owner->resume();
    }
    if (quit_pending()) job_signal_request = 1;
    state.serving_stop = false;
    return continued;
}

bool stop_before_background_write() {
    if (!signal_caught(SIGTTOU)) return false;
    raise(SIGTTOU);  // as the kernel raises it at the write; the handler notes it
    return serve_stops();
}

void end_by_quit() {
    if (state.settler != nullptr) state.settler->settle_files();
    if (state.owner != nullptr) state.owner->suspend();
    set_default_and_raise(SIGQUIT);
    _exit(128 + SIGQUIT);
}

}  // namespace rt
