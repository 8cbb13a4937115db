#include "run_binary.hpp"

#include <fcntl.h>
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

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                      const RunOptions& options) {
    const std::string out_file = options.stdout_path.empty() ? temp_name("out") : options.stdout_path;
    const std::string err_file = temp_name("err");
    int pipe_fds[2] = {-1, -1};
    if (options.stdout_kind == Stdout::pipe && pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int in = open(options.stdin_path.c_str(), O_RDONLY);
        const int err = open(err_file.c_str(), O_WRONLY | O_TRUNC);
        int out = -1;
        if (options.stdout_kind == Stdout::pipe) {
            out = pipe_fds[1];
            close(pipe_fds[0]);
        } else {
            out = open(out_file.c_str(), O_WRONLY | O_TRUNC);
        }
        if (in < 0 || err < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }

    RunResult result;
    if (options.stdout_kind == Stdout::pipe) {
        close(pipe_fds[1]);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(n));
        close(pipe_fds[0]);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (options.stdout_kind == Stdout::file && options.stdout_path.empty()) result.out = read_file(out_file);
    result.err = read_file(err_file);
    if (options.stdout_path.empty()) unlink(out_file.c_str());
    unlink(err_file.c_str());
    return result;
}

std::string zoprant_binary() { return ZOPRANT_BINARY; }
std::string mktable_binary() { return ZOPRANT_MKTABLE_BINARY; }
std::string table_path(const std::string& name) { return std::string(ZOPRANT_TABLE_DIR) + "/" + name; }

}  // namespace testing_support
