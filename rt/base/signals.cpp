#include "rt/base/signals.hpp"

#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace rt {

volatile std::sig_atomic_t break_request = 0;
volatile std::sig_atomic_t job_signal_request = 0;
volatile std::sig_atomic_t quit_request = 0;
TerminalOwner* terminal_owner = nullptr;

namespace {

constexpr std::array<int, 3> ending_signals{SIGINT, SIGTERM, SIGHUP};
constexpr std::array<int, 3> job_signals{SIGTSTP, SIGCONT, SIGQUIT};
constexpr std::array<int, 2> ignored_signals{SIGPIPE, SIGXFSZ};
constexpr std::size_t signal_count = ending_signals.size() + job_signals.size() + ignored_signals.size();

// Once the run is ending by a signal, a call that waits for a reader is
// interrupted this often, so it can give way (write_fully.hpp). The signal
// itself arms the timer: a call that begins to wait after the signal
// arrived is interrupted all the same.
constexpr long give_way_tick_ns = 10'000'000;

// The timer's own signal: a real-time one that nothing else of the run
// uses, so the state of SIGALRM that the run inherited plays no part.
int timer_signal() { return SIGRTMIN + 4; }

// What the handlers write. Process-wide: a handler reaches nothing else.
struct Arrived {
    volatile std::sig_atomic_t interrupt = 0;
    volatile std::sig_atomic_t terminate = 0;
    volatile std::sig_atomic_t hangup = 0;
    volatile std::sig_atomic_t stop = 0;
    volatile std::sig_atomic_t resume = 0;
    volatile std::sig_atomic_t ending = 0;  // an ending signal or a quit came: the timer runs
};
Arrived arrived;

// The dispositions found at the start, to be put back at the end.
// Process-wide, as the dispositions themselves are.
struct Saved {
    bool installed = false;
    std::array<int, signal_count> numbers{};
    std::array<struct sigaction, signal_count> before{};
    std::array<bool, signal_count> changed{};
    struct sigaction timer_before {};
    bool timer_was_blocked = false;
    bool timer_made = false;
    timer_t timer{};
};
Saved saved;

// A stop that arrives while one is served (in the writes of its suspend or
// resume) is served by the same loop, not by a second one inside it.
bool serving = false;

volatile std::sig_atomic_t* flag_of(int signal_number) {
    switch (signal_number) {
    case SIGINT: return &arrived.interrupt;
    case SIGTERM: return &arrived.terminate;
    case SIGHUP: return &arrived.hangup;
    case SIGTSTP: return &arrived.stop;
    case SIGCONT: return &arrived.resume;
    case SIGQUIT: return &quit_request;
    default: return nullptr;
    }
}

// The set of `signal_number` alone.
sigset_t only(int signal_number) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    return one;
}

void arm_timer(bool on) {
    if (!saved.timer_made) return;
    struct itimerspec tick {};
    if (on) tick.it_interval.tv_nsec = tick.it_value.tv_nsec = give_way_tick_ns;
    timer_settime(saved.timer, 0, &tick, nullptr);
}

// Stops the timer and takes a tick that came meanwhile and was not yet
// delivered, so that none can arrive once the signal has its old disposition.
void stop_give_way_timer() {
    const sigset_t tick = only(timer_signal());
    sigset_t before;
    sigprocmask(SIG_BLOCK, &tick, &before);
    arm_timer(false);
    const struct timespec now {0, 0};
    while (sigtimedwait(&tick, nullptr, &now) == timer_signal()) {
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

extern "C" void on_signal(int signal_number) {
    if (signal_number == timer_signal()) return;  // it only interrupts a call that waits
    if (volatile std::sig_atomic_t* flag = flag_of(signal_number)) *flag = 1;
    const bool ending = signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP;
    if (ending || signal_number == SIGQUIT) {
        if (arrived.ending == 0) {
            const int saved_errno = errno;
            arm_timer(true);
            errno = saved_errno;
        }
        arrived.ending = 1;
    }
    if (ending) {
        if (break_request == 0) break_request = signal_number;
    } else {
        job_signal_request = 1;
    }
}

// A disposition with no flags: no SA_RESTART, so a blocked call gives way.
struct sigaction disposition(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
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

}  // namespace

bool signal_pending(int signal_number) {
    const volatile std::sig_atomic_t* flag = flag_of(signal_number);
    return flag != nullptr && *flag != 0;
}

void swallow_interrupt() {
    arrived.interrupt = 0;
    if (break_request == SIGINT) break_request = arrived.terminate ? SIGTERM : arrived.hangup ? SIGHUP : 0;
}

bool run_is_ending() { return arrived.ending != 0; }

bool quit_pending() { return quit_request != 0; }



void forget_signals() {
    if (arrived.ending != 0) stop_give_way_timer();
    arrived = Arrived{};
    quit_request = 0;
    break_request = 0;
    job_signal_request = 0;
}

void install_signal_handlers() {
    if (saved.installed) return;
    // One call per signal sets the handler and tells what was there. The
    // signals wait meanwhile: one that was ignored at start (nohup, a
    // background job of a script) gets its SIG_IGN back before it could be
    // taken, and a pending one is then dropped, as it would have been.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    std::size_t i = 0;
    const auto take = [&](int signal_number, bool handle) {
        saved.numbers[i] = signal_number;
        const struct sigaction action = disposition(handle ? on_signal : SIG_IGN);
        sigaction(signal_number, &action, &saved.before[i]);
        saved.changed[i] = saved.before[i].sa_handler != SIG_IGN;
        if (!saved.changed[i] && handle) sigaction(signal_number, &saved.before[i], nullptr);
        ++i;
    };
    for (const int s : ending_signals) take(s, true);
    for (const int s : job_signals) take(s, true);
    for (const int s : ignored_signals) take(s, false);
    // The timer's signal is the run's own: caught and let through whatever
    // it was, and put back at the end.
    const struct sigaction tick = disposition(on_signal);
    sigaction(timer_signal(), &tick, &saved.timer_before);
    saved.timer_was_blocked = sigismember(&before, timer_signal()) == 1;
    sigdelset(&before, timer_signal());
    struct sigevent event {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = timer_signal();
    saved.timer_made = timer_create(CLOCK_MONOTONIC, &event, &saved.timer) == 0;
    saved.installed = true;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void remove_signal_handlers() {
    if (!saved.installed) return;
    sigset_t endings;
    sigemptyset(&endings);
    for (const int s : ending_signals) sigaddset(&endings, s);
    sigprocmask(SIG_BLOCK, &endings, nullptr);
    // A timer that never ran has no tick to take.
    if (arrived.ending != 0) stop_give_way_timer();
    if (saved.timer_made) timer_delete(saved.timer);
    saved.timer_made = false;
    sigaction(timer_signal(), &saved.timer_before, nullptr);
    if (saved.timer_was_blocked) {
        const sigset_t tick = only(timer_signal());
        sigprocmask(SIG_BLOCK, &tick, nullptr);
    }
    for (std::size_t i = 0; i < signal_count; ++i)
        if (saved.changed[i]) sigaction(saved.numbers[i], &saved.before[i], nullptr);
    saved.installed = false;
}

void serve_stops() {
    // No hand-over here: this may run in the middle of one (a console write
    // that a stop interrupted). The keyboard poll hands over before it serves.
    if (serving) return;
    serving = true;
    while (true) {
        job_signal_request = 0;
        if (arrived.stop == 0 && arrived.resume == 0) break;
        if (arrived.stop != 0) {
            arrived.stop = 0;
            if (terminal_owner != nullptr) terminal_owner->suspend();
            set_default_and_raise(SIGTSTP);  // the job stops here until it is continued
            reinstall(SIGTSTP);
            arrived.resume = 1;
        }
        if (arrived.resume != 0) {
            arrived.resume = 0;
            if (terminal_owner != nullptr) terminal_owner->resume();
        }
    }
    if (quit_request != 0) job_signal_request = 1;
    serving = false;
}

void end_by_quit() {
    if (terminal_owner != nullptr) terminal_owner->suspend();
    set_default_and_raise(SIGQUIT);
    _exit(128 + SIGQUIT);
}

}  // namespace rt
