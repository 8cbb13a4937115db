#include "real_objects.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/run_driver.hpp"
#include "rt/base/signals.hpp"
#include "rt/console/terminal.hpp"
#include "rt/termination.hpp"
#include "support/console_capture.hpp"
#include "support/run_binary.hpp"

int unbatched_tool_main(int argc, char** argv);

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// A run ends well within this, on a loaded machine too; one that waits
// longer for nothing has hung.
constexpr std::chrono::seconds run_limit{20};

std::vector<std::string> arguments(Program program, const std::string& input, bool quiet) {
    std::vector<std::string> args{program == Program::built ? zoprant_binary() : unbatched_binary(), input};
    if (quiet) args.emplace_back("/q");
    return args;
}

void prepare(const std::string& dir, const RunSetup& setup, const std::string* input) {
    static const std::string table = read_file(table_path("cp850.bin"));
    if (input == nullptr) write_file(dir + "/brief.txt", setup.input);
    if (setup.table) write_file(dir + "/zoprant.bin", table);
    write_file(dir + "/zoprant.out", setup.earlier_output);
}

// In the child: the run's standard handles, then `args` run.
[[noreturn]] void exec_in(const std::string& dir, int out_fd, const std::vector<std::string>& args) {
    const int in = open("/dev/null", O_RDONLY);
    const int err = open("/dev/null", O_WRONLY);
    if (chdir(dir.c_str()) != 0 || in < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out_fd, 1);
    dup2(err, 2);
    close_range(3, ~0U, 0);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// From the ending event to the end, at the last moment that had one.
std::chrono::milliseconds last_end_took{0};

// What /proc says of a process: its state letter, and the system call it
// waits in with its first argument ("running" gives none).
struct Seen {
    char state = '?';
    long call = -1;
    long first = -1;
    int queued = -1;
    long switches = -1;  // context switches: a wait that wakes now and then counts them
    // The same wait: in a write, which a timer of the test may interrupt
    // again and again, whatever its switches; in a poll, without waking.
    bool same_wait_as(const Seen& o) const {
        return state == o.state && call == o.call && first == o.first && queued == o.queued &&
               (call == SYS_write || switches == o.switches);
    }
};

Seen look_at(pid_t pid, int pipe_fd) {
    Seen seen;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t paren = text.rfind(')');
    if (paren != std::string::npos && paren + 2 < text.size()) seen.state = text[paren + 2];
    std::ifstream sys("/proc/" + std::to_string(pid) + "/syscall");
    std::string call;
    std::string first;
    if (sys >> call >> first && call != "running") {
        seen.call = std::strtol(call.c_str(), nullptr, 10);
        seen.first = std::strtol(first.c_str(), nullptr, 16);
    }
    ioctl(pipe_fd, FIONREAD, &seen.queued);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.find("ctxt_switches:") != std::string::npos) seen.switches += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    return seen;
}

// The run waits for room on its standard output: in a write to it, or in a
// wait for it to take more.
bool waits_for_room(const Seen& s) {
    if (s.state != 'S') return false;
    if (s.call == SYS_write) return s.first == 1;
    return s.call == SYS_poll || s.call == SYS_ppoll || s.call == SYS_pselect6 || s.call == SYS_select;
}

enum class State { waiting, ended, hung };

// Watches the child until it waits for room for good, or ends: the same
// look three times over, half a millisecond apart, in a write; in a wait
// for room (which may be a wait with a timeout, woken again and again) the
// same look, context switches and all, for 30 ms. A stopped child is
// continued.
State watch(pid_t pid, int pipe_fd, int& status, Clock::time_point deadline) {
    Seen before;
    int same = 0;
    while (Clock::now() < deadline) {
        int w = 0;
        const pid_t got = waitpid(pid, &w, WNOHANG | WUNTRACED);
        if (got == pid && WIFSTOPPED(w)) {
            kill(pid, SIGCONT);
            same = 0;
            continue;
        }
        if (got == pid) {
            status = status_of(w);
            return State::ended;
        }
        const Seen now = look_at(pid, pipe_fd);
        same = waits_for_room(now) && now.same_wait_as(before) ? same + 1 : 0;
        if (same >= (now.call == SYS_write ? 3 : 60)) return State::waiting;
        before = now;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return State::hung;
}

// Up to `count` bytes of the pipe, or to its end.
std::string take(int fd, std::size_t count) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < count) {
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Everything left in the pipe, continuing the child whenever it stops,
// until the child has ended and the pipe is empty; the child's status.
int take_the_rest(pid_t pid, int fd, std::string& stream, Clock::time_point deadline) {
    int status = -1;
    bool ended = false;
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char buffer[65536];
    while (Clock::now() < deadline) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            stream.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 && ended) break;
        if (!ended) {
            int w = 0;
            const pid_t got = waitpid(pid, &w, WNOHANG | WUNTRACED);
            if (got == pid && WIFSTOPPED(w)) {
                kill(pid, SIGCONT);
            } else if (got == pid) {
                status = status_of(w);
                ended = true;
                continue;
            }
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 1);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return status;
}

// The child's status once it ends, continuing it whenever it stops; -1
// where it hung (it is killed then).
int wait_for(pid_t pid, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        int w = 0;
        const pid_t got = waitpid(pid, &w, WNOHANG | WUNTRACED);
        if (got == pid && WIFSTOPPED(w)) {
            kill(pid, SIGCONT);
        } else if (got == pid) {
            return status_of(w);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool ends_the_run(Event event) {
    return event == Event::interrupt || event == Event::terminate || event == Event::hang_up || event == Event::quit;
}

// The moment on a one-page pipe: the run started by `start` (with the
// pipe's writing end), the reader as reader_for says, then `event` (none
// for a tick: the test's timer ticks all along).
template <typename Start>
Outcome pipe_moment(const RunSetup& setup, std::size_t console_takes, Event event, std::size_t pipe_pages,
                    Start start) {
    ScratchDir dir;
    prepare(dir.path(), setup, nullptr);
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const auto size = static_cast<int>(pipe_pages * pipe_page);
    if (fcntl(ends[1], F_SETPIPE_SZ, size) != size) throw std::runtime_error("the pipe cannot be made that size");
    const PipeReader reader = reader_for(console_takes, pipe_pages);
    const std::string earlier(reader.earlier, '#');
    if (write(ends[1], earlier.data(), earlier.size()) != static_cast<ssize_t>(earlier.size()))
        throw std::runtime_error("the earlier writer's bytes did not go in");
    const pid_t pid = start(dir.path(), ends[1]);
    close(ends[1]);
    const auto deadline = Clock::now() + run_limit;
    std::string stream;
    int status = -1;
    while (true) {
        const State state = watch(pid, ends[0], status, deadline);
        if (state != State::waiting) {
            // Ended: what it left in the pipe is all there is.
            if (state == State::ended) stream += take(ends[0], SIZE_MAX);
            if (state == State::hung) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            break;
        }
        if (stream.size() < reader.takes) {
            int queued = 0;
            ioctl(ends[0], FIONREAD, &queued);
            stream += take(ends[0], std::min(static_cast<std::size_t>(queued), reader.takes - stream.size()));
            if (queued > 0) continue;
        }
        // The reader takes nothing more: the run waits for good.
        if (event == Event::tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            kill(pid, signal_of(event));
        }
        if (ends_the_run(event)) {
            // It ends without the reader; what it left in the pipe is read after.
            const auto sent = Clock::now();
            status = wait_for(pid, deadline);
            last_end_took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
            stream += take(ends[0], SIZE_MAX);
        } else {
            status = take_the_rest(pid, ends[0], stream, deadline);
        }
        break;
    }
    close(ends[0]);
    Outcome o{status, stream.substr(std::min(stream.size(), reader.earlier)), read_if_there(dir.file("zoprant.out")),
              read_if_there(dir.file("zoprant.tmp"))};
    return o;
}

// The child's own timer: a signal the run does not know, caught, so that it
// only interrupts what waits.
extern "C" void real_objects_on_tick(int) {}

void tick_every_millisecond() {
    const int tick = SIGRTMIN + 6;
    struct sigaction action {};
    action.sa_handler = real_objects_on_tick;
    sigemptyset(&action.sa_mask);
    sigaction(tick, &action, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = tick;
    timer_t timer{};
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) _exit(125);
    const itimerspec every{{0, 1'000'000}, {0, 1'000'000}};
    timer_settime(timer, 0, &every, nullptr);
}

}  // namespace

Outcome on_real_pipe(Program program, const RunSetup& setup, std::size_t console_takes, Event event,
                     std::size_t pipe_pages) {
    const std::vector<std::string> args = arguments(program, "brief.txt", setup.quiet);
    return pipe_moment(setup, console_takes, event, pipe_pages, [&](const std::string& dir, int out_fd) {
        const pid_t pid = fork();
        if (pid == 0) exec_in(dir, out_fd, args);
        return pid;
    });
}

Outcome in_process_on_real_pipe(Program program, const RunSetup& setup, std::size_t console_takes, Event event,
                                void (*before_run)()) {
    return pipe_moment(setup, console_takes, event, 1, [&](const std::string& dir, int out_fd) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        const int in = open("/dev/null", O_RDONLY);
        if (chdir(dir.c_str()) != 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out_fd, 1);
        close(out_fd);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (before_run != nullptr) before_run();
        if (program == Program::unbatched) {
            std::vector<std::string> args{"zoprant_unbatched", "brief.txt"};
            if (setup.quiet) args.emplace_back("/q");
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            _exit(unbatched_tool_main(static_cast<int>(args.size()), argv.data()));
        }
        rt::install_signal_handlers();
        const rt::ConsoleFlags flags = rt::read_console_flags();
        rt::Gather output(STDOUT_FILENO);
        const std::unique_ptr<rt::ConsoleDevice> device = rt::open_console(output, flags.stdout_redirected);
        _exit(app::run_tool(setup.quiet ? "brief.txt /q" : "brief.txt", *device, rt::StartUp{flags}));
    });
}

Outcome ticking_on_real_pipe(Program program, const RunSetup& setup, std::size_t console_takes) {
    return in_process_on_real_pipe(program, setup, console_takes, Event::tick, tick_every_millisecond);
}

std::chrono::milliseconds last_ending_took() { return last_end_took; }

InputOutside::InputOutside(const std::string& input) : path_(dir_.file("brief.txt")) { dir_.write("brief.txt", input); }

namespace {

// The run directory and the console's file on the disk, the room left.
void set_up_disk(const RunSetup& setup, const InputOutside& input, LoopDisk& disk, std::size_t free_blocks,
                 bool console_on_disk) {
    // Room for the run's directory and its files first.
    disk.give_back(256 + setup.earlier_output.size() / disk.block_bytes());
    const std::string dir = disk.fresh_dir("run");
    prepare(dir, setup, &input.path());
    if (console_on_disk) write_file(dir + "/console", "");
    if (!disk.leave_free(free_blocks)) throw std::runtime_error("the disk would not settle at the room asked for");
}

Outcome run_in(Program program, const RunSetup& setup, const InputOutside& input, const std::string& dir,
               const std::string& console) {
    if (console == input.console_path()) write_file(console, "");
    const int out = open(console.c_str(), O_WRONLY | O_CLOEXEC);
    const std::vector<std::string> args = arguments(program, input.path(), setup.quiet);
    const pid_t pid = fork();
    if (pid == 0) exec_in(dir, out, args);
    close(out);
    const int status = wait_for(pid, Clock::now() + run_limit);
    return Outcome{status, read_file(console), read_if_there(dir + "/zoprant.out"), read_if_there(dir + "/zoprant.tmp")};
}

}  // namespace

Outcome on_real_disk(Program program, const RunSetup& setup, const InputOutside& input, LoopDisk& disk,
                     std::size_t free_blocks, bool console_on_disk) {
    set_up_disk(setup, input, disk, free_blocks, console_on_disk);
    const std::string dir = disk.path() + "/run";
    return run_in(program, setup, input, dir, console_on_disk ? dir + "/console" : input.console_path());
}

Compared on_same_real_disk(const RunSetup& setup, const InputOutside& input, LoopDisk& disk, std::size_t free_blocks,
                           bool console_on_disk) {
    Compared both;
    if (disk.kind().file_system == FileSystem::tmpfs) {
        // A tmpfs counts whole pages wherever they lie: the same room is the same disk.
        both.reference = on_real_disk(Program::unbatched, setup, input, disk, free_blocks, console_on_disk);
        both.built = on_real_disk(Program::built, setup, input, disk, free_blocks, console_on_disk);
        return both;
    }
    set_up_disk(setup, input, disk, free_blocks, console_on_disk);
    if (!disk.take_snapshot()) throw std::runtime_error("the disk could not be copied");
    for (const Program program : {Program::unbatched, Program::built}) {
        const DiskCopy copy(disk);
        if (!copy.mounted()) throw std::runtime_error("the copy of the disk did not mount: " + copy.why_not());
        const std::string dir = copy.path() + "/run";
        (program == Program::built ? both.built : both.reference) =
            run_in(program, setup, input, dir, console_on_disk ? dir + "/console" : input.console_path());
    }
    return both;
}

}  // namespace testing_support
