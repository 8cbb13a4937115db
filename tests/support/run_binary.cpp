/*
 * Starts a program in a child process with its directory, standard handles, limits and signals set
 * up, then collects its output and exit status under one deadline. run_program does it in one
 * call; start_program and wait_program split it, with a Running holding the pid, the deadline, the
 * temporary files and the pipe in between. Both ways go through spawn for the child and through
 * the same deadline-bound helpers for reading and waiting. A pipe is drained before the wait,
 * since a program blocked on a full pipe would not end.
 */
#include "run_binary.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "scratch.hpp"

namespace testing_support {
namespace {

// mkstemp creates the file as well as choosing its name, and the file is left in place because
// spawn opens it without O_CREAT. The caller has to unlink it.
std::string temp_name(const char* tag) {
    std::string pattern = std::string("/tmp/zoprant-") + tag + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return pattern;
}

}  // namespace

namespace {

// Returns the pid in the parent; the child never returns from here. A `pipe_write` of 0 or more
// becomes standard output and `out_file` is then ignored. Exit status 126 means the child's setup
// failed, 127 that the exec did.
int spawn(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
          const RunOptions& options, const std::string& out_file, const std::string& err_file, int pipe_write) {
    // ZOPRANT_TEST_WRAPPER (e.g. "valgrind -q --error-exitcode=99") runs the
    // programs under test inside another program.
    std::vector<std::string> argv_strings;
    const bool ours = program == zoprant_binary() || program == mktable_binary();
    if (const char* wrapper = std::getenv("ZOPRANT_TEST_WRAPPER"); ours && wrapper != nullptr && *wrapper != '\0') {
        std::string word;
        // The loop also visits the closing NUL, so the last word is stored too, and repeated
        // spaces add no empty words. "valgrind -q" gives two arguments, and the program's own path
        // follows as the third.
        for (const char* c = wrapper;; ++c) {
            if (*c == ' ' || *c == '\0') {
                if (!word.empty()) argv_strings.push_back(word);
                word.clear();
                if (*c == '\0') break;
            } else {
                word += *c;
            }
        }
    }
    argv_strings.push_back(program);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    // These pointers lead into `argv_strings`, which must not change from here on.
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid != 0) return pid;
    // Comes before the opens, so a relative stdin or stdout path is taken from `dir`.
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open(options.stdin_path.c_str(), O_RDONLY);
    const int err = open(err_file.c_str(), O_WRONLY | O_TRUNC);
    const int out = pipe_write >= 0 ? pipe_write
                                    : open(out_file.c_str(), O_WRONLY | (options.append_stdout ? O_APPEND : O_TRUNC));
    if (in < 0 || err < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // This also drops the child's inherited pipe ends. A spare writing end kept by the program
    // would hold back the reader's end of file after it closes standard output.
    close_range(3, ~0U, 0);  // the program starts with the standard handles only
    if (options.max_file_bytes > 0) {
        const rlimit limit{rlim_t(options.max_file_bytes), rlim_t(options.max_file_bytes)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // No core files from a test's SIGQUIT.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Ignored signals and the blocked mask survive an exec, which is why they can be set here for
    // the program.
    for (const int s : options.ignored_signals) signal(s, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    for (const int s : options.blocked_signals) sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
    if (options.max_address_bytes > 0) {
        const rlimit limit{rlim_t(options.max_address_bytes), rlim_t(options.max_address_bytes)};
        setrlimit(RLIMIT_AS, &limit);
    }
    // Set after the child's own opens, which a low limit could make fail.
    if (options.max_open_files > 0) {
        const rlimit limit{rlim_t(options.max_open_files), rlim_t(options.max_open_files)};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // execvp searches PATH, so the wrapper can be named without a directory. It returns only on
    // failure, and _exit then skips the exit handlers and stdio buffers copied from the test.
    execvp(argv[0], argv.data());
    _exit(127);
}

using Clock = std::chrono::steady_clock;

// Waits for the program to end; past `deadline` it is killed.
int wait_until_deadline(int pid, Clock::time_point deadline) {
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One read of the pipe `fd` that waits until `deadline` at most: the count
// of bytes read, 0 at the pipe's end, -1 on an error or past the deadline.
ssize_t read_before(int fd, char* buffer, std::size_t size, Clock::time_point deadline) {
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of at most a second, which also keeps the value within int; the time
        // left is worked out anew each round.
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) return -1;
        if (ready <= 0) continue;
        const ssize_t n = read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Reads the pipe `fd` to its end. Past `deadline` the program is killed and
// the reading stops there, even where another process still holds the
// pipe's other end.
std::string read_until_deadline(int fd, int pid, Clock::time_point deadline) {
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read_before(fd, buffer, sizeof buffer, deadline)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    // -1 stands for an error or the deadline, and the clock tells them apart. The killed child is
    // still to be reaped by wait_until_deadline.
    if (n < 0 && Clock::now() >= deadline) kill(pid, SIGKILL);
    return out;
}

}  // namespace

Running start_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                      const RunOptions& options) {
    Running running;
    running.options = options;
    running.deadline = Clock::now() + std::chrono::seconds(options.timeout_seconds);
    // `running` owns the file from here, so an exception further down still removes it.
    running.err_file = temp_name("err");
    if (options.stdout_kind == Stdout::pipe) {
        int pipe_fds[2] = {-1, -1};
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        running.own_out_file = false;
        running.out_pipe = pipe_fds[0];
        running.pid = spawn(program, args, dir, options, {}, running.err_file, pipe_fds[1]);
        // While the parent held this writing end, the pipe would never report its end.
        close(pipe_fds[1]);
        return running;
    }
    // A file named by the caller is neither removed nor read back, so `out` in the result stays
    // empty for it.
    running.own_out_file = options.stdout_path.empty();
    running.out_file = running.own_out_file ? temp_name("out") : options.stdout_path;
    running.pid = spawn(program, args, dir, options, running.out_file, running.err_file, -1);
    return running;
}

// Lets go of what the target held, then empties the source's names and pipe so that its destructor
// removes nothing now owned here. The move constructor relies on this too.
Running& Running::operator=(Running&& other) noexcept {
    if (this == &other) return *this;
    let_go();
    pid = other.pid;
    out_file = std::move(other.out_file);
    err_file = std::move(other.err_file);
    own_out_file = other.own_out_file;
    out_pipe = other.out_pipe;
    options = std::move(other.options);
    deadline = other.deadline;
    other.out_file.clear();
    other.err_file.clear();
    other.out_pipe = -1;
    return *this;
}

// Can be called repeatedly, as the fields are reset. The process itself is neither killed nor
// reaped.
void Running::let_go() {
    if (!err_file.empty()) unlink(err_file.c_str());
    if (own_out_file && !out_file.empty()) unlink(out_file.c_str());
    if (out_pipe >= 0) close(out_pipe);
    err_file.clear();
    out_file.clear();
    out_pipe = -1;
}

// The files are read only once the program has ended, and before let_go removes them. Bytes
// already taken with read_pipe_byte are not in the result.
RunResult wait_program(Running& running) {
    RunResult result;
    if (running.out_pipe >= 0) {
        result.out = read_until_deadline(running.out_pipe, running.pid, running.deadline);
        close(running.out_pipe);
        running.out_pipe = -1;
    }
    result.exit_status = wait_until_deadline(running.pid, running.deadline);
    if (running.own_out_file) result.out = read_file(running.out_file);
    result.err = read_file(running.err_file);
    running.let_go();
    return result;
}

bool read_pipe_byte(const Running& running, char& byte) {
    return read_before(running.out_pipe, &byte, 1, running.deadline) == 1;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                      const RunOptions& options) {
    if (options.stdout_kind == Stdout::file) {
        Running running = start_program(program, args, dir, options);
        return wait_program(running);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeout_seconds);
    int pipe_fds[2] = {-1, -1};
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const std::string err_file = temp_name("err");
    // Closed before the fork, so no reader exists from the program's first write on.
    if (options.stdout_kind == Stdout::closed_pipe) close(pipe_fds[0]);
    const int pid = spawn(program, args, dir, options, {}, err_file, pipe_fds[1]);
    close(pipe_fds[1]);
    RunResult result;
    // /dev/null stands in for the closed end and reads as empty at once.
    if (options.stdout_kind == Stdout::closed_pipe) pipe_fds[0] = open("/dev/null", O_RDONLY);
    result.out = read_until_deadline(pipe_fds[0], pid, deadline);
    close(pipe_fds[0]);
    result.exit_status = wait_until_deadline(pid, deadline);
    result.err = read_file(err_file);
    unlink(err_file.c_str());
    return result;
}

// spawn compares the program with these exact strings to decide on the wrapper, so another
// spelling of the same path would run unwrapped.
std::string zoprant_binary() { return ZOPRANT_BINARY; }
std::string mktable_binary() { return ZOPRANT_MKTABLE_BINARY; }
std::string unbatched_binary() { return ZOPRANT_UNBATCHED_BINARY; }
std::string table_path(const std::string& name) { return std::string(ZOPRANT_TABLE_DIR) + "/" + name; }

}  // namespace testing_support
