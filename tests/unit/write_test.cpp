// The one write loop against the signals that meet it, through the system-
// call seam: a write that a signal interrupts (EINTR) goes on, gives way or
// serves a stop, as its place says. Where a stop really stops, the case runs
// in a child process that this test continues.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "app/run_driver.hpp"
#include "rt/base/signals.hpp"
#include "rt/console/stream.hpp"
#include "support/child.hpp"
#include "support/console_capture.hpp"
#include "support/scratch.hpp"
#include "support/terminal_job.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace {

using testing_support::CapturedConsole;
using testing_support::Handlers;
using testing_support::in_child_continued;
using Clock = std::chrono::steady_clock;

// What the seam's write does: the first call raises `signal_number` and
// fails with EINTR (or, cut short, takes one byte); the later ones take
// everything, or (a reader that never reads) fail with EINTR after a moment.
struct SeamWrite {
    int signal_number = 0;
    bool never_takes = false;
    int calls = 0;
    std::string taken;
    bool cut_short = false;
};
SeamWrite seam;

ssize_t seam_write(int, const void* bytes, size_t count) {
    if (seam.calls++ == 0) {
        raise(seam.signal_number);
        if (seam.cut_short) {
            seam.taken.append(static_cast<const char*>(bytes), 1);
            return 1;
        }
        errno = EINTR;
        return -1;
    }
    if (seam.never_takes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        errno = EINTR;
        return -1;
    }
    seam.taken.append(static_cast<const char*>(bytes), count);
    return static_cast<ssize_t>(count);
}

int seam_isatty_yes(int) { return 1; }
int seam_isatty_no(int) { return 0; }

struct Owner final : rt::TerminalOwner {
    Owner() { take_terminal(); }
    ~Owner() { release_terminal(); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    std::string calls;
    void suspend() override { calls += "suspend "; }
    void resume() override { calls += "resume "; }
};

TEST(WriteLoop, ASignalInTheMiddleOfAWrite) {
    struct Case {
        const char* what;
        rt::GiveWay give_way = rt::GiveWay::console;
        bool serve_stops = true;
        int signal_number = 0;
        bool terminal = false;
        bool never_takes = false;  // after the signal, the reader takes nothing
        bool cut_short = false;    // the signal cuts the write short after a byte (no EINTR)
        bool gave_way = false;     // expected
        const char* owner = "";    // the terminal owner's calls during the write
    };
    const Case cases[] = {
        {.what = "a file retries after a TERM", .give_way = rt::GiveWay::never, .signal_number = SIGTERM},
        {.what = "the console gives way to a TERM", .signal_number = SIGTERM, .never_takes = true, .gave_way = true},
        {.what = "the console gives way to a HUP", .signal_number = SIGHUP, .never_takes = true, .gave_way = true},
        {.what = "the console gives way to a quit", .signal_number = SIGQUIT, .never_takes = true, .gave_way = true},
        {.what = "a pipe console gives way to the break key", .signal_number = SIGINT, .never_takes = true,
         .gave_way = true},
        {.what = "a terminal waits for paused output after the break key", .signal_number = SIGINT, .terminal = true},
        {.what = "a device gives way to the break key", .give_way = rt::GiveWay::device, .signal_number = SIGINT,
         .terminal = true, .never_takes = true, .gave_way = true},
        {.what = "a continue is served and the write goes on", .signal_number = SIGCONT, .owner = "resume "},
        {.what = "a continue waits for the end of a screen flush", .serve_stops = false, .signal_number = SIGCONT},
        {.what = "a continue after a short write is served", .signal_number = SIGCONT, .cut_short = true,
         .owner = "resume "},
        {.what = "a quit after a short write makes a reader that takes nothing give way", .signal_number = SIGQUIT,
         .never_takes = true, .cut_short = true, .gave_way = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Handlers handlers;
        Owner owner;
        seam = SeamWrite{c.signal_number, c.never_takes, 0, {}, c.cut_short};
        rt::WriteResult result;
        {
            rt::SysOverride saved;
            saved->write = seam_write;
            saved->isatty = c.terminal ? seam_isatty_yes : seam_isatty_no;
            result = rt::write_fully(1, "abc", 3, rt::WriteOptions{c.give_way, c.serve_stops});
        }
        const std::string taken = c.gave_way ? (c.cut_short ? "a" : "") : "abc";
        EXPECT_EQ(result.gave_way, c.gave_way);
        EXPECT_EQ(result.written, taken.size());
        EXPECT_EQ(seam.taken, taken);
        EXPECT_EQ(owner.calls, c.owner);
        const bool still_due = !c.serve_stops || c.signal_number == SIGQUIT;
        EXPECT_EQ(rt::job_signal_request != 0, still_due) << "a stop or continue not served, or a quit, is still due";
    }
}

TEST(WriteLoop, AStopInTheMiddleOfAWriteStopsTheJobAndTheWriteGoesOn) {
    EXPECT_EQ(in_child_continued([] {
                  const Handlers handlers;
                  static Owner owner;
                  seam = SeamWrite{SIGTSTP, false, 0, {}};
                  rt::SysOverride saved;
                  saved->write = seam_write;
                  const rt::WriteResult r = rt::write_fully(1, "abc", 3, rt::WriteOptions{rt::GiveWay::console, true});
                  if (r.written != 3 || seam.taken != "abc" || owner.calls != "suspend resume ") _exit(1);
              }),
              0);
}

TEST(WriteLoop, AWriteThatCannotGoOnServesTheStopAlsoWhereItsWriterServesStops) {
    // A write to the terminal from the background under `stty tostop`
    // raises SIGTTOU and writes nothing, each time it is tried: a writer that
    // serves stops itself once its bytes are out (the screen) would try for
    // ever. The stop is served in the write, and the write goes on once the
    // shell brings the job to the foreground.
    using namespace testing_support;
    const JobOutcome job = in_terminal_job(
        [](int terminal) {
            const Handlers handlers;
            const rt::WriteResult r = rt::write_fully(terminal, "x", 1, rt::WriteOptions{rt::GiveWay::console, false});
            _exit(r.written == 1 && r.stop_served_at == 0 ? 0 : 1);
        },
        false, {AtStop::fg});
    EXPECT_EQ(job.status, 0) << "-1: the write never stopped the job";
    EXPECT_EQ(job.stops, 1);
    EXPECT_EQ(job.terminal, "x");
}

TEST(WriteLoop, ATickThatCameBeforeTheWriteStillEndsAWaitForNobody) {
    // The ending signal starts the timer; its first ticks pass before the
    // write begins to wait. A later tick ends the wait all the same.
    EXPECT_EQ(in_child_continued([] {
                  const Handlers handlers;
                  int ends[2];
                  if (pipe(ends) != 0) _exit(2);
                  fcntl(ends[1], F_SETFL, O_NONBLOCK);
                  const std::string block(4096, 'x');
                  while (write(ends[1], block.data(), block.size()) > 0) {
                  }
                  fcntl(ends[1], F_SETFL, 0);
                  raise(SIGTERM);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  const rt::WriteResult r =
                      rt::write_fully(ends[1], block.data(), block.size(), rt::WriteOptions{rt::GiveWay::console, true});
                  if (!r.gave_way) _exit(1);
              }),
              0);
}

TEST(WriteLoop, ADeviceThatGivesWayInTheMiddleOfTheLoopEndsTheRunWithTheBreak) {
    // zoprant.out is a device that takes nothing: its first write-out waits,
    // the break key arrives. Written out when due (unbatched), the write-out
    // gives way inside the conversion; the bytes after it go nowhere, and the
    // next keyboard poll performs the break.
    using namespace testing_support;
    ScratchDir dir;
    dir.write("brief.txt", std::string(5000, 'x'));
    ASSERT_EQ(symlink("/dev/null", dir.file("zoprant.out").c_str()), 0);
    CapturedConsole console(rt::Gather::Mode::unbatched);
    int status = -1;
    {
        const InDirectory in(dir.path());
        const Handlers handlers;
        rt::StreamDevice device(console.output());
        rt::SysOverride saved;
        saved->write = [](int fd, const void* bytes, size_t count) -> ssize_t {
            if (!fd_names(fd, "/dev/null")) return rt::real_sys.write(fd, bytes, count);
            raise(SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            errno = EINTR;
            return -1;
        };
        status = app::run_tool("brief.txt /q", device, rt::ConsoleFlags{});
    }
    EXPECT_EQ(status, 130);
    EXPECT_EQ(console.bytes(), "*Unterbrochen*");
}

}  // namespace

namespace {

// Which of the timer's calls a case refuses, and how.
struct Refusal {
    const char* what;
    int create_errno = 0;
    int settime_errno = 0;
    int mask_errno = 0;
    bool signal_first = false;  // the signal comes before the write begins
};

struct RefusedCalls {
    static inline Refusal now;
};

int refused_create(clockid_t clock, struct sigevent* event, timer_t* timer) {
    if (RefusedCalls::now.create_errno != 0) {
        errno = RefusedCalls::now.create_errno;
        return -1;
    }
    return timer_create(clock, event, timer);
}
int refused_settime(timer_t timer, int flags, const struct itimerspec* value, struct itimerspec* old) {
    if (RefusedCalls::now.settime_errno != 0) {
        errno = RefusedCalls::now.settime_errno;
        return -1;
    }
    return timer_settime(timer, flags, value, old);
}
int refused_mask(int how, const sigset_t* set, sigset_t* old) {
    if (RefusedCalls::now.mask_errno != 0) {
        errno = RefusedCalls::now.mask_errno;
        return -1;
    }
    return sigprocmask(how, set, old);
}

TEST(WriteLoop, WithoutTheTimerAFullPipeStillGivesWayToSigterm) {
    const Refusal cases[] = {
        {.what = "timer_create ENOSYS", .create_errno = ENOSYS},
        {.what = "timer_create EAGAIN", .create_errno = EAGAIN},
        {.what = "timer_settime refused in the handler", .settime_errno = EINVAL},
        {.what = "no timer and no signal mask", .create_errno = ENOSYS, .mask_errno = EPERM},
        {.what = "the signal before the write", .create_errno = ENOSYS, .signal_first = true},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        RefusedCalls::now = c;
        EXPECT_EQ(in_child_continued([] {
                      rt::TimerOverride calls;
                      calls->create = refused_create;
                      calls->settime = refused_settime;
                      calls->mask = refused_mask;
                      const Handlers handlers;
                      int ends[2];
                      if (pipe(ends) != 0) _exit(2);
                      fcntl(ends[1], F_SETFL, O_NONBLOCK);
                      const std::string block(4096, 'x');
                      while (write(ends[1], block.data(), block.size()) > 0) {
                      }
                      fcntl(ends[1], F_SETFL, 0);
                      if (RefusedCalls::now.signal_first) {
                          raise(SIGTERM);
                      } else {
                          // SIGTERM from another thread while the write waits;
                          // that thread takes no signal itself.
                          std::thread([] {
                              sigset_t all;
                              sigfillset(&all);
                              pthread_sigmask(SIG_BLOCK, &all, nullptr);
                              std::this_thread::sleep_for(std::chrono::milliseconds(100));
                              kill(getpid(), SIGTERM);
                          }).detach();
                      }
                      const auto started = Clock::now();
                      const rt::WriteResult r =
                          rt::write_fully(ends[1], block.data(), block.size(), rt::WriteOptions{rt::GiveWay::console, true});
                      if (!r.gave_way || r.written != 0) _exit(1);
                      if (Clock::now() - started > std::chrono::milliseconds(900)) _exit(3);
                  }),
                  0);
    }
}

}  // namespace
