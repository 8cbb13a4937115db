#include "rt/base/signals.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace rt {

volatile std::sig_atomic_t break_request = 0;
volatile std::sig_atomic_t job_signal_request = 0;
TerminalOwner* terminal_owner = nullptr;

namespace {

constexpr std::array<int, 3> ending_signals{SIGINT, SIGTERM, SIGHUP};
constexpr std::array<int, 3> job_signals{SIGTSTP, SIGCONT, SIGQUIT};
constexpr std::array<int, 2> ignored_signals{SIGPIPE, SIGXFSZ};
// The give-way timer's signal: it only interrupts a call that waits.
constexpr std::array<int, 1> timer_signals{SIGALRM};
constexpr std::size_t signal_count =
    ending_signals.size() + job_signals.size() + ignored_signals.size() + timer_signals.size();

// Once the run is ending by a signal, a call that waits for a reader is
// interrupted this often, so it can give way (write_fully.hpp). The signal
// itself starts the timer: a call that begins to wait after the signal
// arrived is interrupted all the same.
constexpr suseconds_t give_way_tick_us = 10'000;

volatile std::sig_atomic_t pending_interrupt = 0;
volatile std::sig_atomic_t pending_terminate = 0;
volatile std::sig_atomic_t pending_hangup = 0;
volatile std::sig_atomic_t pending_stop = 0;
volatile std::sig_atomic_t pending_continue = 0;
volatile std::sig_atomic_t pending_quit = 0;
volatile std::sig_atomic_t ending_arrived = 0;

struct Saved {
    bool installed = false;
    std::array<int, signal_count> numbers{};
    std::array<struct sigaction, signal_count> before{};
    std::array<bool, signal_count> changed{};
} saved;

volatile std::sig_atomic_t* pending_flag(int signal_number) {
    switch (signal_number) {
    case SIGINT: return &pending_interrupt;
    case SIGTERM: return &pending_terminate;
    case SIGHUP: return &pending_hangup;
    case SIGTSTP: return &pending_stop;
    case SIGCONT: return &pending_continue;
    case SIGQUIT: return &pending_quit;
    default: return nullptr;
    }
}

void set_give_way_timer(bool on) {
    struct itimerval tick {};
    if (on) tick.it_interval.tv_usec = tick.it_value.tv_usec = give_way_tick_us;
    setitimer(ITIMER_REAL, &tick, nullptr);
}

// Stops the timer and takes a tick that came meanwhile and was not yet
// delivered, so that none can arrive once SIGALRM has its old disposition
// (by default it would end the process).
void stop_give_way_timer() {
    sigset_t alarm;
    sigset_t before;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, &before);
    set_give_way_timer(false);
    const struct timespec now {0, 0};
    while (sigtimedwait(&alarm, nullptr, &now) == SIGALRM) {
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

extern "C" void on_signal(int signal_number) {
    if (signal_number == SIGALRM) return;
    if (volatile std::sig_atomic_t* flag = pending_flag(signal_number)) *flag = 1;
    if (signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP) {
        if (ending_arrived == 0) {
            const int saved_errno = errno;
            set_give_way_timer(true);
            errno = saved_errno;
        }
        ending_arrived = 1;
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
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal_number);
}

void reinstall(int signal_number) {
    const struct sigaction action = disposition(on_signal);
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

bool signal_pending(int signal_number) {
    const volatile std::sig_atomic_t* flag = pending_flag(signal_number);
    return flag != nullptr && *flag != 0;
}

void swallow_interrupt() {
    pending_interrupt = 0;
    if (break_request == SIGINT) break_request = pending_terminate ? SIGTERM : pending_hangup ? SIGHUP : 0;
}

bool ending_signal_arrived() { return ending_arrived != 0; }

void forget_signals() {
    for (volatile std::sig_atomic_t* flag : {&pending_interrupt, &pending_terminate, &pending_hangup, &pending_stop,
                                              &pending_continue, &pending_quit})
        *flag = 0;
    if (ending_arrived != 0) stop_give_way_timer();
    ending_arrived = 0;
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
    for (const int s : timer_signals) take(s, true);
    saved.installed = true;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void remove_signal_handlers() {
    if (!saved.installed) return;
    sigset_t endings;
    sigemptyset(&endings);
    for (const int s : ending_signals) sigaddset(&endings, s);
    sigprocmask(SIG_BLOCK, &endings, nullptr);
    if (ending_arrived != 0) stop_give_way_timer();
    for (std::size_t i = 0; i < signal_count; ++i)
        if (saved.changed[i]) sigaction(saved.numbers[i], &saved.before[i], nullptr);
    saved.installed = false;
}

void serve_job_signals() {
    // No hand-over here: this may run in the middle of one (a console write
    // that a stop interrupted). The keyboard poll hands over before it serves.
    // A stop that arrives while one is served (in the writes of suspend or
    // resume) is served by the same loop, not by a second one inside it.
    static bool serving = false;
    if (serving) return;
    serving = true;
    while (job_signal_request != 0) {
        job_signal_request = 0;
        if (pending_quit) {
            pending_quit = 0;
            if (terminal_owner != nullptr) terminal_owner->suspend();
            set_default_and_raise(SIGQUIT);
            _exit(128 + SIGQUIT);
        }
        if (pending_stop) {
            pending_stop = 0;
            if (terminal_owner != nullptr) terminal_owner->suspend();
            set_default_and_raise(SIGTSTP);  // the job stops here until it is continued
            reinstall(SIGTSTP);
            pending_continue = 1;
        }
        if (pending_continue) {
            pending_continue = 0;
            if (terminal_owner != nullptr) terminal_owner->resume();
        }
    }
    serving = false;
}

}  // namespace rt
