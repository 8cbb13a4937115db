#include "sweep.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "app/run_driver.hpp"
#include "rt/base/signals.hpp"
#include "rt/console/stream.hpp"
#include "rt/sys/sys.hpp"
#include "rt/termination.hpp"
#include "support/child.hpp"
#include "support/console_capture.hpp"
#include "support/pipe_model.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"
#include "support/seam_disk.hpp"

int unbatched_tool_main(int argc, char** argv);

namespace testing_support {
namespace {

// ---- The console's reader, as the child's seam plays it.

struct Reader {
    int console_fd = -1;
    Moment moment;
    OnePagePipe pipe{0};    // the console on a pipe
    std::size_t taken = 0;  // on a terminal: the glyphs it took
    bool event_came = false;
    int waits = 0;          // writes that found the reader waiting
    bool goes_on = false;   // the reader takes everything again
    std::int64_t clock_ns = 0;  // the time the waits let pass
};
Reader reader;


// The events after which the reader goes on at once: they end nothing.
bool passes(Event event) { return event == Event::stop || event == Event::resume || event == Event::tick; }

void deliver() {
    reader.event_came = true;
    // A tick is the give-way timer's own signal.
    raise(reader.moment.event == Event::tick ? SIGRTMIN + 4 : signal_of(reader.moment.event));
    if (passes(reader.moment.event)) {
        reader.goes_on = true;
        reader.pipe.reader_goes_on();
    }
}

// A paused terminal: each byte of the stream goes out as its glyph (UTF-8),
// and the reader counts glyphs. Up to its limit it takes what comes, the
// write that reaches the limit cut short there; the next waits until the
// event came (the break key waits for the output to go on, which it does
// after a while).
std::size_t glyphs_in(const void* bytes, std::size_t count) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    std::size_t glyphs = 0;
    for (std::size_t i = 0; i < count; ++i) glyphs += (at[i] & 0xC0) != 0x80;
    return glyphs;
}

// The length of the first `glyphs` glyphs of a write.
std::size_t length_of(const void* bytes, std::size_t count, std::size_t glyphs) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    for (std::size_t seen = 0; i < count; ++i) {
        if ((at[i] & 0xC0) != 0x80 && seen++ == glyphs) break;
    }
    return i;
}

ssize_t take(const void* bytes, std::size_t count) {
    const ssize_t n = rt::real_sys.write(reader.console_fd, bytes, count);
    if (n > 0) reader.taken += glyphs_in(bytes, static_cast<std::size_t>(n));
    return n;
}

ssize_t terminal_write(const void* bytes, std::size_t count) {
    if (reader.goes_on) return take(bytes, count);
    const std::size_t room = reader.moment.console_takes - reader.taken;
    if (room > 0) {
        const std::size_t fits = length_of(bytes, count, room);
        return take(bytes, fits);
    }
    if (!reader.event_came) deliver();
    if (reader.goes_on) return take(bytes, count);
    if (reader.moment.event == Event::interrupt && ++reader.waits >= 3) {
        reader.goes_on = true;
        return take(bytes, count);
    }
    reader.clock_ns += 50'000'000;
    errno = EINTR;
    return -1;
}

// A pipe: what the pipe takes of the write goes in; where the writer waits
// for good the event comes, and the write returns what went in, or fails
// with EINTR where nothing did.
ssize_t reader_write(int fd, const void* bytes, size_t count) {
    if (fd != reader.console_fd) return rt::real_sys.write(fd, bytes, count);
    if (reader.moment.terminal) return terminal_write(bytes, count);
    const std::size_t fits = reader.pipe.write(count);
    if (fits == count) return rt::real_sys.write(fd, bytes, count);
    const ssize_t n = fits > 0 ? rt::real_sys.write(fd, bytes, fits) : 0;
    // The signal interrupts the wait, also one that ends nothing (after
    // which the reader goes on and the next write goes in).
    if (!reader.event_came) deliver();
    if (n > 0) return n;
    reader.clock_ns += 50'000'000;
    errno = EINTR;
    return -1;
}

int reader_clock(clockid_t clock, struct timespec* now) {
    const int rc = rt::real_sys.clock_gettime(clock, now);
    const std::int64_t ns = std::int64_t{now->tv_sec} * 1'000'000'000 + now->tv_nsec + reader.clock_ns;
    now->tv_sec = ns / 1'000'000'000;
    now->tv_nsec = ns % 1'000'000'000;
    return rc;
}

int reader_isatty(int fd) {
    if (fd == reader.console_fd) return reader.moment.terminal ? 1 : 0;
    return rt::real_sys.isatty(fd);
}

// The console is a pipe, or a terminal: a device its reader can leave unread.
int reader_fstat(int fd, struct stat* st) {
    const int rc = rt::real_sys.fstat(fd, st);
    if (rc == 0 && fd == reader.console_fd) {
        st->st_mode = (reader.moment.terminal ? S_IFCHR : S_IFIFO) | 0600;
        st->st_rdev = reader.moment.terminal ? makedev(136, 0) : 0;
        st->st_size = 0;
    }
    return rc;
}

// The bytes in the pipe that its reader has not taken.
int reader_input_queued(int fd, int* bytes) {
    if (fd != reader.console_fd) return rt::real_sys.input_queued(fd, bytes);
    if (reader.moment.terminal) return rt::real_sys.input_queued(fd, bytes);
    *bytes = static_cast<int>(reader.pipe.queued());
    return 0;
}

int reader_poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
    if (count == 1 && fds[0].fd == reader.console_fd) {
        fds[0].revents = POLLOUT;
        return 1;
    }
    return rt::real_sys.poll(fds, count, timeout_ms);
}

// What the run left in `dir`, with `status` and the console's file `console_fd`
// (which is closed then).
Outcome outcome_of(const ScratchDir& dir, int status, int console_fd) {
    Outcome o{status, whole_file(console_fd), read_if_there(dir.file("zoprant.out")),
              read_if_there(dir.file("zoprant.tmp"))};
    close(console_fd);
    return o;
}

void prepare(const ScratchDir& dir, const RunSetup& setup) {
    static const std::string table = read_file(table_path("cp850.bin"));
    dir.write("brief.txt", setup.input);
    if (setup.table) dir.write("zoprant.bin", table);
    dir.write("zoprant.out", setup.earlier_output);
}

std::string tail_of(const RunSetup& setup) { return setup.quiet ? "brief.txt /q" : "brief.txt"; }

// A small run ends well within this, on a loaded machine too.
constexpr std::chrono::seconds child_limit{20};

}  // namespace

Outcome tool_at(const RunSetup& setup, const Moment& moment) {
    ScratchDir dir;
    prepare(dir, setup);
    const int console_fd = memfd_create("console", MFD_CLOEXEC);
    const pid_t pid = fork_in_own_group();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        reader = Reader{console_fd, moment, OnePagePipe{moment.console_takes}};
        rt::install_signal_handlers();
        rt::SysOverride saved;
        saved->write = reader_write;
        saved->clock_gettime = reader_clock;
        saved->isatty = reader_isatty;
        saved->poll = reader_poll;
        saved->fstat = reader_fstat;
        saved->input_queued = reader_input_queued;
        rt::Gather output(console_fd);
        // A terminal that is no screen gets the stream of glyphs.
        rt::StreamDevice device(output, moment.terminal);
        const int status = app::run_tool(tail_of(setup), device, rt::StartUp{});
        _exit(status);
    }
    return outcome_of(dir, wait_continued(pid, child_limit), console_fd);
}

namespace {

Outcome reference_run(const RunSetup& setup, const std::vector<std::string>& options) {
    ScratchDir dir;
    prepare(dir, setup);
    std::vector<std::string> args{"zoprant_unbatched"};
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back("brief.txt");
    if (setup.quiet) args.emplace_back("/q");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int console_fd = memfd_create("console", 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (chdir(dir.path().c_str()) != 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(console_fd, 1);
        _exit(unbatched_tool_main(static_cast<int>(args.size()), argv.data()));
    }
    return outcome_of(dir, wait_continued(pid, child_limit), console_fd);
}

}  // namespace

Outcome reference_at(const RunSetup& setup, const Moment& moment) {
    std::vector<std::string> options{"--console-takes", std::to_string(moment.console_takes), "--then",
                                     std::string(event_name(moment.event))};
    if (moment.terminal) options.emplace_back("--terminal");
    return reference_run(setup, options);
}

Outcome reference_whole(const RunSetup& setup) { return reference_run(setup, {}); }

Outcome tool_with_room(const RunSetup& setup, std::size_t room, bool console_on_disk) {
    ScratchDir dir;
    prepare(dir, setup);
    const int console_fd = memfd_create("console", MFD_CLOEXEC);
    int status = -1;
    {
        const InDirectory in(dir.path());
        const SeamDisk disk(room, console_on_disk ? console_fd : -1);
        rt::Gather output(console_fd);
        rt::StreamDevice device(output);
        status = app::run_tool(tail_of(setup), device, rt::StartUp{});
    }
    return outcome_of(dir, status, console_fd);
}

Outcome reference_with_room(const RunSetup& setup, std::size_t room, bool console_on_disk) {
    std::vector<std::string> options{"--disk-room", std::to_string(room)};
    if (console_on_disk) options.emplace_back("--console-on-disk");
    return reference_run(setup, options);
}

}  // namespace testing_support
