// The ways the conversion loop's run ends other than the normal one: a
// break, SIGTERM, SIGHUP or a quit while the console's reader takes no more
// (a pipe), or at a moment where nothing waits (at a console write, at a
// write-out); a disk that runs out, for zoprant.out alone or
// for the console's file too. The loop runs on real channels, gathered or
// unbatched as the input chooses (also where the console is the working copy
// itself, appended to, which makes every read exact and every write go out
// when it is made), with the end sequence after it, and meets
// its moment through the system-call seam; real signals reach its handlers.
// Checked against the unbatched tool's model (support/ends_model.hpp): the
// console bytes, zoprant.out and the exit status, or the quit.
// With ZOPRANT_FUZZ_EXPLAIN set, a replayed input tells more of what it met.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/conversion.hpp"
#include "app/sites.hpp"
#include "rt/base/signals.hpp"
#include "rt/console/stream.hpp"
#include "rt/keyboard.hpp"
#include "rt/sys/sys.hpp"
#include "rt/termination.hpp"
#include "support/console_capture.hpp"
#include "support/ends_model.hpp"
#include "support/fuzz_input.hpp"
#include "support/scratch.hpp"
#include "support/seam_disk.hpp"

namespace {

using testing_support::EndsOutcome;
using testing_support::EndsPlan;
using testing_support::FuzzInput;
using testing_support::unlimited;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_ends: %s\n", what.c_str());
    std::abort();
}

const testing_support::ScratchDir& scratch() {
    static const testing_support::ScratchDir dir;
    return dir;
}

// How the moment comes.
enum class Kind {
    reader_waits,     // the reader takes K bytes, then the signal comes while it waits
    console_on_disk,  // the console's file shares the disk with zoprant.out
    at_console_write, // the signal comes during the K-th console write, the reader taking all
    at_output_write,  // the signal comes during the K-th write to zoprant.out
};

// ---- The seam: the console's reader, the clock, and where a signal comes.

struct Seam {
    rt::Sys below{};  // the table under this one (the disk's, where there is one)
    int console_fd = -1;
    bool console_pipe = true;
    Kind kind = Kind::reader_waits;
    std::size_t takes = unlimited;  // reader_waits: bytes the reader takes
    std::size_t nth = 0;            // at_*: the call that the signal comes in (1 the first)
    int signal_number = 0;
    std::size_t taken = 0;
    std::size_t calls = 0;
    bool came = false;
    std::int64_t clock_ns = 1'000'000'000'000;
    int output_fd = -1;
    // Where the signal came: the console bytes, or the bytes of zoprant.out,
    // written by the end of that write.
    std::size_t came_at = 0;
};
Seam seam;

void deliver() {
    seam.came = true;
    raise(seam.signal_number);
}

ssize_t seam_write(int fd, const void* bytes, size_t count) {
    if (fd == seam.output_fd && seam.kind == Kind::at_output_write) {
        const ssize_t n = seam.below.write(fd, bytes, count);
        if (!seam.came && ++seam.calls == seam.nth) {
            seam.came_at = static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR));
            deliver();
        }
        return n;
    }
    if (fd != seam.console_fd) return seam.below.write(fd, bytes, count);
    if (seam.kind == Kind::reader_waits) {
        const std::size_t room = seam.takes == unlimited ? count : seam.takes - seam.taken;
        if (room == 0) {
            // The reader waits: the signal comes, and the time passes.
            if (!seam.came) deliver();
            seam.clock_ns += 50'000'000;
            errno = EINTR;
            return -1;
        }
        const ssize_t n = seam.below.write(fd, bytes, count < room ? count : room);
        if (n > 0) seam.taken += static_cast<std::size_t>(n);
        return n;
    }
    const ssize_t n = seam.below.write(fd, bytes, count);
    if (n > 0) seam.taken += static_cast<std::size_t>(n);
    if (seam.kind == Kind::at_console_write && !seam.came && ++seam.calls == seam.nth) {
        seam.came_at = seam.taken;
        deliver();
    }
    return n;
}

int seam_open(const char* path, int flags, mode_t mode) {
    const int fd = seam.below.open(path, flags, mode);
    if (fd >= 0 && std::string_view(path).ends_with("zoprant.out")) seam.output_fd = fd;
    return fd;
}

// A console that is a pipe: a reader may leave it unread.
int seam_fstat(int fd, struct stat* st) {
    const int rc = seam.below.fstat(fd, st);
    if (rc == 0 && fd == seam.console_fd && seam.console_pipe) {
        st->st_mode = S_IFIFO | 0600;
        st->st_size = 0;
    }
    return rc;
}

int seam_isatty(int fd) { return fd == seam.console_fd ? 0 : seam.below.isatty(fd); }

int seam_poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
    if (count == 1 && fds[0].fd == seam.console_fd) {
        fds[0].revents = POLLOUT;
        return 1;
    }
    return seam.below.poll(fds, count, timeout_ms);
}

// Time passes only where the reader lets it: a slow replay gives way nowhere.
int seam_clock(clockid_t, struct timespec* now) {
    now->tv_sec = static_cast<time_t>(seam.clock_ns / 1'000'000'000);
    now->tv_nsec = static_cast<long>(seam.clock_ns % 1'000'000'000);
    return 0;
}

// ---- The run.

// The quit ends the process by its signal once the terminal owner has put
// the terminal back: here it ends the run instead, where zoprant.out is as
// the process would leave it.
struct QuitTaken {};
struct QuitCatcher final : rt::TerminalOwner {
    QuitCatcher() { take_terminal(); }
    QuitCatcher(const QuitCatcher&) = delete;
    QuitCatcher& operator=(const QuitCatcher&) = delete;
    ~QuitCatcher() { release_terminal(); }
    void suspend() override { throw QuitTaken{}; }
    void resume() override {}
};

// The run's handlers for the run alone, the fuzzer's own before and after.
class Handlers {
public:
    Handlers() {
        rt::install_signal_handlers();
        rt::forget_signals();
    }
    Handlers(const Handlers&) = delete;
    Handlers& operator=(const Handlers&) = delete;
    ~Handlers() {
        rt::remove_signal_handlers();
        rt::forget_signals();
        // The end leaves the ending signals blocked, for a process about to exit.
        sigset_t endings;
        sigemptyset(&endings);
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&endings, s);
        sigprocmask(SIG_UNBLOCK, &endings, nullptr);
    }

private:
    QuitCatcher catcher_;
};

EndsOutcome run_ends(const EndsPlan& plan, Kind kind, std::size_t k, int signal_number, bool unbatched,
                     bool console_on_copy) {
    const testing_support::ScratchDir& dir = scratch();
    dir.write("zoprant.tmp", plan.input);
    dir.write("zoprant.bin", plan.table);
    dir.write("zoprant.out", plan.earlier_output);
    const testing_support::InDirectory in(dir.path());
    // The console's bytes land after the input's end, where no read of the loop reaches.
    const int console_fd = console_on_copy ? ::open("zoprant.tmp", O_WRONLY | O_APPEND | O_CLOEXEC)
                                           : memfd_create("console", MFD_CLOEXEC);
    if (console_fd < 0) fail("no file for the console");

    EndsOutcome got;
    {
        std::optional<testing_support::SeamDisk> disk;
        if (plan.disk_room != unlimited)
            disk.emplace(plan.disk_room, plan.console_on_disk ? console_fd : -1, 0, plan.disk_block_bytes);
        seam = Seam{};
        seam.below = rt::SysOverride::in_force();
        seam.console_fd = console_fd;
        seam.console_pipe = kind != Kind::console_on_disk;
        seam.kind = kind;
        seam.signal_number = signal_number;
        if (kind == Kind::reader_waits) seam.takes = plan.console_takes;
        if (kind == Kind::at_console_write || kind == Kind::at_output_write) seam.nth = k;
        rt::SysOverride over;
        over->write = seam_write;
        over->open = seam_open;
        over->fstat = seam_fstat;
        over->isatty = seam_isatty;
        over->poll = seam_poll;
        over->clock_gettime = seam_clock;

        const Handlers handlers;
        rt::Gather gather(console_fd, unbatched ? rt::Gather::Mode::unbatched : rt::Gather::Mode::gathered);
        rt::StreamDevice device(gather);
        rt::Console console(device);
        rt::Names names;
        rt::Channels channels(gather, names);
        try {
            rt::RunEnd end;
            try {
                channels.open_byte_access("zoprant.tmp", app::copy_channel, app::site::open_copy_bytes);
                channels.open_sequential("zoprant.out", app::output_channel, app::site::open_output);
                channels.open_byte_access("zoprant.bin", app::table_channel, app::site::open_table);
                app::LoopState state =
                    app::starting_values(static_cast<std::int32_t>(plan.input.size()), plan.quiet);
                app::run_conversion(state, channels, console);
                rt::poll_keyboard(gather);
                channels.close(app::copy_channel, app::site::close_copy);
                channels.close(app::output_channel, app::site::close_output);
                channels.close_all(app::site::close_all);
                rt::poll_keyboard(gather);
                end = rt::normal_end(state.lossy ? rt::status::lossy : rt::status::converted);
            } catch (const rt::RunEnd& thrown) {
                end = thrown;
            }
            got.status = rt::finish_run(end, channels, device, rt::ConsoleFlags{true, true});
        } catch (const QuitTaken&) {
            got.quit = true;
        }
        // What the process leaves: a quit loses what is still buffered.
        got.output = dir.read("zoprant.out");
    }
    got.console = console_on_copy ? dir.read("zoprant.tmp").substr(plan.input.size())
                                  : testing_support::whole_file(console_fd);
    close(console_fd);
    return got;
}

std::string shown(const EndsOutcome& o) {
    std::string s = o.quit ? "quit" : "status " + std::to_string(o.status);
    s += ", console " + std::to_string(o.console.size()) + " bytes, zoprant.out " + std::to_string(o.output.size());
    return s;
}

void compare(const EndsOutcome& got, const EndsOutcome& expected, const char* what) {
    if (got.quit != expected.quit || (!got.quit && got.status != expected.status))
        fail(std::string(what) + ": " + shown(got) + ", the model: " + shown(expected));
    if (got.console != expected.console) {
        std::size_t at = 0;
        while (at < got.console.size() && at < expected.console.size() && got.console[at] == expected.console[at]) ++at;
        fail(std::string(what) + ": not the model's console from byte " + std::to_string(at) + " (" + shown(got) +
             ", the model: " + shown(expected) + ")");
    }
    if (got.output != expected.output)
        fail(std::string(what) + ": not the model's zoprant.out (" + shown(got) + ", the model: " + shown(expected) + ")");
}

// The run's signal came where nothing waited: it ends at a later poll,
// within the stretch it came in (a poll is due at every progress dot). The
// first poll that may end it is the first after the bytes written by then
// were made; the last, the first poll due after the step that made the
// last of them (a write-out: the step whose byte made it due).
void compare_in_window(const EndsOutcome& got, const EndsPlan& plan, Kind kind, int signal_number) {
    const EndsOutcome whole = testing_support::play_ends(plan);
    if (!seam.came) {
        compare(got, whole, "no signal came");
        return;
    }
    const auto made = [&](std::size_t at) {
        return kind == Kind::at_console_write ? whole.polls[at].console : whole.polls[at].output;
    };
    std::size_t from = 0;
    while (from < whole.polls.size() && made(from) < seam.came_at) ++from;
    std::size_t due = from;
    if (kind == Kind::at_output_write)
        while (due + 1 < whole.polls.size() && made(due) <= seam.came_at) ++due;
    while (due + 1 < whole.polls.size() && !whole.polls[due].after_dot) ++due;
    if (from == whole.polls.size()) fail("the signal came after the last poll of the model");
    for (std::size_t at = from; at <= due; ++at)
        if (testing_support::ends_at_poll(got, whole, plan, at, signal_number)) return;
    if (std::getenv("ZOPRANT_FUZZ_EXPLAIN") != nullptr) {
        std::fprintf(stderr, "came at %zu, polls %zu to %zu of %zu\n", seam.came_at, from, due, whole.polls.size());
        for (std::size_t at = from > 3 ? from - 3 : 0; at < whole.polls.size() && at < due + 4; ++at)
            std::fprintf(stderr, "  poll %zu: console %zu output %zu steps %zu%s\n", at, whole.polls[at].console,
                         whole.polls[at].output, whole.polls[at].steps, whole.polls[at].after_dot ? " dot" : "");
    }
    fail(std::string(kind == Kind::at_console_write ? "a signal at a console write" : "a signal at a write-out") +
         " ends at no poll of its stretch: " + shown(got));
}

constexpr std::size_t unbatched_most_bytes = 8192;


}  // namespace

// A run keeps a signal ignored that was ignored when it started, as a
// background job of a script finds SIGINT and SIGQUIT: the fuzzer takes
// them back, so that every run here can meet them.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) signal(s, SIG_DFL);
    }
    return 0;
}

// Input layout: a byte of settings (bits 0-1 the kind of moment, 2-3 the
// signal: SIGINT, SIGTERM, SIGHUP, SIGQUIT; bit 4 quiet, bit 5 the unbatched
// loop, bit 6 a table, bit 7 an earlier zoprant.out), two bytes K (the
// reader's bytes, 65535 for a reader that takes all; or the call the signal
// comes in), a byte of the disk's 512-byte blocks (255: no limit), a byte
// of the earlier zoprant.out's length past 700, a byte r (bits 0-6: the text repeated to r x r x 40 bytes,
// 0: as it stands; bit 7: the console is the working copy), a byte n, n bytes that fill the table in turn, and the
// text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in{data, size};
    const unsigned settings = in.byte();
    const std::size_t k = in.byte() << 8 | in.byte();
    const unsigned blocks = in.byte();
    const unsigned extra = in.byte();
    const unsigned repeat = in.byte();
    const std::size_t seed_bytes = std::min<std::size_t>(in.byte(), size - std::min(size, in.at));
    const std::string seed(reinterpret_cast<const char*>(data + in.at), seed_bytes);
    in.at += seed_bytes;
    std::string text(reinterpret_cast<const char*>(data + std::min(size, in.at)), size - std::min(size, in.at));
    if (text.empty()) return 0;
    const bool console_on_copy = (repeat & 128) != 0;
    if ((repeat & 127) != 0) {
        const std::size_t length = std::size_t{repeat & 127} * (repeat & 127) * 40;
        while (text.size() < length) text += text;
        text.resize(length);
    }

    // A run that makes a system call per byte (unbatched, or reading the
    // file its console writes) stays short.
    const bool unbatched = (settings & 32) != 0;
    if ((unbatched || console_on_copy) && text.size() > unbatched_most_bytes) text.resize(unbatched_most_bytes);
    auto kind = static_cast<Kind>(settings & 3);
    // A console on the disk is a file of its own there.
    if (console_on_copy && kind == Kind::console_on_disk) kind = Kind::reader_waits;
    constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    const int signal_number = signals[settings >> 2 & 3];

    EndsPlan plan;
    plan.input = text;
    plan.quiet = (settings & 16) != 0;
    if ((settings & 64) != 0) {
        plan.table = seed.empty() ? std::string(65536, '\0') : seed;
        while (plan.table.size() < 65536) plan.table += plan.table;
        plan.table.resize(65536);
    }
    if ((settings & 128) != 0) plan.earlier_output = std::string(700 + extra, 'E');
    // A disk of 512-byte blocks: the run's 512-byte write-outs each take one.
    plan.disk_block_bytes = 512;
    const std::size_t room = blocks == 255 ? unlimited : std::size_t{blocks} * plan.disk_block_bytes;
    switch (kind) {
    case Kind::reader_waits:
        if (k != 0xFFFF) {
            plan.console_takes = k;
            plan.then = signal_number;
        }
        plan.disk_room = room;
        break;
    case Kind::console_on_disk:
        plan.disk_room = room;
        plan.console_on_disk = true;
        break;
    default:
        break;
    }

    const EndsOutcome got = run_ends(plan, kind, k + 1, signal_number, unbatched, console_on_copy);
    const char* what = unbatched ? "unbatched loop" : "gathered loop";
    if (std::getenv("ZOPRANT_FUZZ_EXPLAIN") != nullptr) std::fprintf(stderr, "got %s, came %d\n", shown(got).c_str(), seam.came);
    if (kind == Kind::reader_waits || kind == Kind::console_on_disk) {
        compare(got, testing_support::play_ends(plan), what);
    } else {
        compare_in_window(got, plan, kind, signal_number);
    }
    return 0;
}
