#include "run_binary.hpp"

#include <fcntl.h>
#include <sys/mount.h>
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
        close_range(3, ~0U, 0);  // the program starts with the standard handles only
        if (options.max_open_files > 0) {
            const rlimit limit{rlim_t(options.max_open_files), rlim_t(options.max_open_files)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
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

TmpfsMount::TmpfsMount(const std::string& dir, std::size_t size_bytes) : dir_(dir) {
    mkdir(dir.c_str(), 0755);
    const std::string options = "size=" + std::to_string(size_bytes);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

bool TmpfsMount::remount_read_only() {
    return mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

std::string zoprant_binary() { return ZOPRANT_BINARY; }
std::string mktable_binary() { return ZOPRANT_MKTABLE_BINARY; }
std::string table_path(const std::string& name) { return std::string(ZOPRANT_TABLE_DIR) + "/" + name; }

}  // namespace testing_support
