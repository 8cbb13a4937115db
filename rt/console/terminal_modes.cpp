#include "rt/console/terminal_modes.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "rt/base/signals.hpp"
#include "rt/sys/sys.hpp"

namespace rt {
namespace {

extern "C" void on_background_change(int) {}

// tcsetattr from the foreground only. A job put in the background between
// the check and the call gets SIGTTOU. Where the run catches it (signals.hpp)
// the call fails (EINTR) and the job stops as Ctrl+Z stops it; where it was
// ignored at the start it is caught here for the one call, so the call fails
// instead of going through and changing a terminal that another job owns now.
bool set_in_foreground(int fd, const struct termios& modes) {
    if (!foreground_terminal(fd)) return false;
    if (signal_caught(SIGTTOU)) return sys.tcsetattr(fd, TCSANOW, &modes) == 0;
    struct sigaction catch_it {};
    struct sigaction before {};
    catch_it.sa_handler = on_background_change;
    sigemptyset(&catch_it.sa_mask);
    sigaction(SIGTTOU, &catch_it, &before);
    sigset_t ttou;
    sigset_t mask_before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_UNBLOCK, &ttou, &mask_before);
    const bool done = sys.tcsetattr(fd, TCSANOW, &modes) == 0;
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    sigaction(SIGTTOU, &before, nullptr);
    return done;
}

}  // namespace

bool foreground_terminal(int fd) { return sys.isatty(fd) == 1 && sys.tcgetpgrp(fd) == getpgrp(); }

bool background_write_stops(int fd) {
    struct termios now {};
    return signal_caught(SIGTTOU) && sys.tcgetattr(fd, &now) == 0 && (now.c_lflag & TOSTOP) != 0;
}

bool ModeChange::apply(int fd, tcflag_t lflag_off, bool set_reads, cc_t min_bytes, cc_t timeout) {
    undo();
    struct termios now {};
    if (!foreground_terminal(fd) || sys.tcgetattr(fd, &now) != 0) return false;
    struct termios changed = now;
    changed.c_lflag &= ~lflag_off;
    if (set_reads) {
        changed.c_cc[VMIN] = min_bytes;
        changed.c_cc[VTIME] = timeout;
    }
    if (!set_in_foreground(fd, changed)) return false;
    fd_ = fd;
    active_ = true;
    cleared_ = now.c_lflag & lflag_off;
    reads_set_ = set_reads;
    min_before_ = now.c_cc[VMIN];
    time_before_ = now.c_cc[VTIME];
    return true;
}

void ModeChange::undo() { give_back(cleared_); }

void ModeChange::give_back(tcflag_t lflag_on) {
    if (!active_) return;
    const tcflag_t bits = cleared_ & lflag_on;
    const bool put_reads = reads_set_;
    cleared_ &= ~bits;
    reads_set_ = false;
    active_ = cleared_ != 0;
    if (bits == 0 && !put_reads) return;
    const int saved_errno = errno;
    struct termios now {};
    if (sys.tcgetattr(fd_, &now) == 0) {
        now.c_lflag |= bits;
        if (put_reads) {
            now.c_cc[VMIN] = min_before_;
            now.c_cc[VTIME] = time_before_;
        }
        set_in_foreground(fd_, now);
    }
    errno = saved_errno;
}

}  // namespace rt
