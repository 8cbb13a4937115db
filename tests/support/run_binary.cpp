#include "run_binary.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "scratch.hpp"

namespace testing_support {
namespace {

std::string temp_name(const char* tag) {
    std::string pattern = std::string("/tmp/zoprant-") + tag + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return pattern;
}

}  // namespace

namespace {

int spawn(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
          const RunOptions& options, const std::string& out_file, const std::string& err_file, int pipe_write) {
    // ZOPRANT_TEST_WRAPPER (e.g. "valgrind -q --error-exitcode=99") runs the
    // programs under test inside another program.
    std::vector<std::string> argv_strings;
    const bool ours = program == zoprant_binary() || program == mktable_binary();
    if (const char* wrapper = std::getenv("ZOPRANT_TEST_WRAPPER"); ours && wrapper != nullptr && *wrapper != '\0') {
        std::string word;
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
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int in = open(options.stdin_path.c_str(), O_RDONLY);
    const int err = open(err_file.c_str(), O_WRONLY | O_TRUNC);
    const int out = pipe_write >= 0 ? pipe_write : open(out_file.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || err < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close_range(3, ~0U, 0);  // the program starts with the standard handles only
    if (options.max_file_bytes > 0) {
        const rlimit limit{rlim_t(options.max_file_bytes), rlim_t(options.max_file_bytes)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.max_open_files > 0) {
        const rlimit limit{rlim_t(options.max_open_files), rlim_t(options.max_open_files)};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    execvp(argv[0], argv.data());
    _exit(127);
}

int wait_with_timeout(int pid, int timeout_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

Running start_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                      const RunOptions& options) {
    Running running;
    running.options = options;
    running.err_file = temp_name("err");
    if (options.stdout_kind == Stdout::pipe) {
        int pipe_fds[2] = {-1, -1};
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        running.own_out_file = false;
        running.out_pipe = pipe_fds[0];
        running.pid = spawn(program, args, dir, options, {}, running.err_file, pipe_fds[1]);
        close(pipe_fds[1]);
        return running;
    }
    running.own_out_file = options.stdout_path.empty();
    running.out_file = running.own_out_file ? temp_name("out") : options.stdout_path;
    running.pid = spawn(program, args, dir, options, running.out_file, running.err_file, -1);
    return running;
}

RunResult wait_program(Running& running) {
    RunResult result;
    if (running.out_pipe >= 0) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(running.out_pipe, buffer, sizeof buffer)) > 0)
            result.out.append(buffer, static_cast<std::size_t>(n));
        close(running.out_pipe);
        running.out_pipe = -1;
    }
    result.exit_status = wait_with_timeout(running.pid, running.options.timeout_seconds);
    if (running.own_out_file) {
        result.out = read_file(running.out_file);
        unlink(running.out_file.c_str());
    }
    result.err = read_file(running.err_file);
    unlink(running.err_file.c_str());
    return result;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                      const RunOptions& options) {
    if (options.stdout_kind == Stdout::file) {
        Running running = start_program(program, args, dir, options);
        return wait_program(running);
    }
    int pipe_fds[2] = {-1, -1};
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    const std::string err_file = temp_name("err");
    if (options.stdout_kind == Stdout::closed_pipe) close(pipe_fds[0]);
    const int pid = spawn(program, args, dir, options, {}, err_file, pipe_fds[1]);
    close(pipe_fds[1]);
    RunResult result;
    if (options.stdout_kind == Stdout::closed_pipe) pipe_fds[0] = open("/dev/null", O_RDONLY);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    result.exit_status = wait_with_timeout(pid, options.timeout_seconds);
    result.err = read_file(err_file);
    unlink(err_file.c_str());
    return result;
}

std::string zoprant_binary() { return ZOPRANT_BINARY; }
std::string mktable_binary() { return ZOPRANT_MKTABLE_BINARY; }
std::string unbatched_binary() { return ZOPRANT_UNBATCHED_BINARY; }
std::string table_path(const std::string& name) { return std::string(ZOPRANT_TABLE_DIR) + "/" + name; }

}  // namespace testing_support
