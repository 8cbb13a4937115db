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
#include "rt/console/screen.hpp"
#include "rt/console/stream.hpp"
#include "support/console_capture.hpp"
#include "support/scratch.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace {

using testing_support::CapturedConsole;
using Clock = std::chrono::steady_clock;

// The handlers of a run for one scope, and nothing pending after it.
class Handlers {
public:
    Handlers() { rt::install_signal_handlers(); }
    Handlers(const Handlers&) = delete;
    Handlers& operator=(const Handlers&) = delete;
    ~Handlers() {
        rt::remove_signal_handlers();
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        rt::forget_signals();
    }
};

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
        rt::terminal_owner = &owner;
        seam = SeamWrite{c.signal_number, c.never_takes, 0, {}, c.cut_short};
        rt::WriteResult result;
        {
            rt::SysOverride saved;
            rt::sys.write = seam_write;
            rt::sys.isatty = c.terminal ? seam_isatty_yes : seam_isatty_no;
            result = rt::write_fully(1, "abc", 3, rt::WriteOptions{c.give_way, c.serve_stops});
        }
        rt::terminal_owner = nullptr;
        const std::string taken = c.gave_way ? (c.cut_short ? "a" : "") : "abc";
        EXPECT_EQ(result.gave_way, c.gave_way);
        EXPECT_EQ(result.written, taken.size());
        EXPECT_EQ(seam.taken, taken);
        EXPECT_EQ(owner.calls, c.owner);
        const bool still_due = !c.serve_stops || c.signal_number == SIGQUIT;
        EXPECT_EQ(rt::job_signal_request != 0, still_due) << "a stop or continue not served, or a quit, is still due";
    }
}

// Runs `body` in a child process; continues it each time it stops. Returns
// its exit status, or -1 when it did not end within the limit.
int in_child_continued(void (*body)()) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (Clock::now() < deadline) {
        const pid_t got = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (got == pid && WIFSTOPPED(status)) {
            kill(pid, SIGCONT);
        } else if (got == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

TEST(WriteLoop, AStopInTheMiddleOfAWriteStopsTheJobAndTheWriteGoesOn) {
    EXPECT_EQ(in_child_continued([] {
                  const Handlers handlers;
                  static Owner owner;
                  rt::terminal_owner = &owner;
                  seam = SeamWrite{SIGTSTP, false, 0, {}};
                  rt::SysOverride saved;
                  rt::sys.write = seam_write;
                  const rt::WriteResult r = rt::write_fully(1, "abc", 3, rt::WriteOptions{rt::GiveWay::console, true});
                  if (r.written != 3 || seam.taken != "abc" || owner.calls != "suspend resume ") _exit(1);
              }),
              0);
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

TEST(ScreenMode, AStopDuringAFlushComesAfterTheWholeItem) {
    // The stop arrives inside the write of an item. The item goes out whole
    // and once, and the terminal is put back after it. (Writing from a buffer that the stop changed would show
    // here, and under the address sanitizer as a use after free.)
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int status = [&] {
        static int write_end;
        write_end = ends[1];
        return in_child_continued([] {
            const Handlers handlers;
            rt::Gather output(write_end);
            rt::ScreenDevice screen(output, 25, 1, 1);
            rt::terminal_owner = &screen;
            rt::Console console(screen);
            console.write_line("erst");
            seam = SeamWrite{SIGTSTP, false, 0, {}};
            {
                rt::SysOverride saved;
                rt::sys.write = [](int fd, const void* bytes, size_t count) -> ssize_t {
                    if (seam.calls++ == 0) {
                        raise(SIGTSTP);
                        errno = EINTR;
                        return -1;
                    }
                    return rt::real_sys.write(fd, bytes, count);
                };
                console.write_line(std::string(70, 'z'));
            }
            rt::terminal_owner = nullptr;
        });
    }();
    close(ends[1]);
    std::string terminal;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) terminal.append(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    ASSERT_EQ(status, 0);
    const std::string item = std::string(70, 'z');
    const auto at = terminal.find(item);
    ASSERT_NE(at, std::string::npos) << terminal;
    EXPECT_EQ(terminal.find(item, at + 1), std::string::npos) << "the item went out twice";
    EXPECT_EQ(terminal.find('\0'), std::string::npos);
    // The terminal was put back at the stop, after the item.
    EXPECT_NE(terminal.find("\x1b[r", at + item.size()), std::string::npos);
}

// The descriptor is a file named `suffix`, as the kernel tells its path.
bool names(int fd, std::string_view suffix);

TEST(ScreenMode, AStopInsideAWriteOutOfManyBlocksCutsNothingUnderThatWrite) {
    // zoprant.out is a device that takes nothing and the terminal is paused;
    // SIGTERM and a stop arrive inside the hand-over's write of many held
    // write-outs. The stop's own screen writes give way inside that write:
    // the output file must not be cut under it (such a cut once copied every
    // held block into a buffer of one).
    EXPECT_EQ(in_child_continued([] {
                  using namespace testing_support;
                  const Handlers handlers;
                  ScratchDir dir;
                  dir.write("brief.txt", std::string(400'000, 'x'));
                  if (symlink("/dev/null", dir.file("zoprant.out").c_str()) != 0) _exit(2);
                  int ends[2];
                  if (pipe(ends) != 0) _exit(2);
                  static int terminal;
                  terminal = ends[1];
                  int status = -1;
                  {
                      const InDirectory in(dir.path());
                      rt::Gather output(terminal);
                      rt::ScreenDevice screen(output, 25, 1, 1);
                      rt::terminal_owner = &screen;
                      rt::SysOverride saved;
                      rt::sys.write = [](int fd, const void* bytes, size_t count) -> ssize_t {
                          const bool device = names(fd, "/dev/null");
                          if (!device && !(fd == terminal && rt::run_is_ending())) return rt::real_sys.write(fd, bytes, count);
                          static bool first = true;
                          if (device && first) {
                              first = false;
                              raise(SIGTERM);
                              raise(SIGTSTP);
                          }
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          errno = EINTR;
                          return -1;
                      };
                      status = app::run_tool("brief.txt", screen, rt::StartUp{});
                      rt::terminal_owner = nullptr;
                  }
                  _exit(status == 128 + SIGTERM ? 0 : 1);
              }),
              0);
}

// The descriptor is a file named `suffix`, as the kernel tells its path.
bool names(int fd, std::string_view suffix) {
    char link[256] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    return n > 0 && std::string_view(link, static_cast<std::size_t>(n)).ends_with(suffix);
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
        rt::sys.write = [](int fd, const void* bytes, size_t count) -> ssize_t {
            if (!names(fd, "/dev/null")) return rt::real_sys.write(fd, bytes, count);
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
