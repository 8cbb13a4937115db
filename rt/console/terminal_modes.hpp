// Changes to a terminal's settings. A run makes them only while it is in the
// terminal's foreground (checked at every change, not only at start), and
// takes them back by turning back only what it changed, on the settings as
// they are at that moment: never a whole snapshot from the start, which
// would undo what a shell or a pager set meanwhile.
#pragma once

#include <termios.h>

namespace rt {

// True when `fd` is a terminal and this process is in its foreground: only
// then may the run change its modes or read from it without being stopped
// (a background job that does either gets SIGTTOU or SIGTTIN).
bool foreground_terminal(int fd);

// True when a write to the terminal at `fd` from the background stops the
// job before any byte of it goes out: `stty tostop` is set and the run
// catches SIGTTOU (ignored, the kernel lets the write through).
bool background_write_stops(int fd);

class ModeChange {
public:
    ModeChange() = default;
    ModeChange(const ModeChange&) = delete;
    ModeChange& operator=(const ModeChange&) = delete;
    ~ModeChange() { undo(); }

    // Clears those of the local-mode bits `lflag_off` that are set and, with
    // `set_reads`, makes reads wait for `min_bytes` with `timeout`. False,
    // with nothing changed, when the process is not in the foreground of
    // the terminal at `fd`.
    bool apply(int fd, tcflag_t lflag_off, bool set_reads = false, cc_t min_bytes = 1, cc_t timeout = 0);
    // Turns back what apply changed, where the process is (still) in the
    // foreground; a second call does nothing.
    void undo();
    // Turns back the read settings and only the local-mode bits `lflag_on`
    // of those apply cleared; the rest stays for undo.
    void give_back(tcflag_t lflag_on);

private:
    int fd_ = -1;
    bool active_ = false;
    tcflag_t cleared_ = 0;
    bool reads_set_ = false;
    cc_t min_before_ = 0;
    cc_t time_before_ = 0;
};

}  // namespace rt
