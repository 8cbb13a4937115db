// zoprant run with its standard error on a pseudo-terminal (or any
// descriptor), for what a run says there where standard error is a terminal.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace testing_support {

struct StderrRun {
    int max_open_files = 0;  // when set, the run's RLIMIT_NOFILE
    uid_t user = 0;          // when set (the test runs as root), the run's user and group
};

// Runs zoprant with `args` in `dir`, standard input /dev/null, standard
// output to the file `out` and standard error to `err_fd`; returns the exit
// status.
inline int run_with_stderr(const std::string& dir, const std::vector<std::string>& args, const std::string& out,
                           int err_fd, const StderrRun& how = {}) {
    std::string program = zoprant_binary();
    if (how.user != 0) {
        // The build tree may lie where that user cannot go (a clone in a
        // folder of mode 0700): the user runs a copy in the run's folder.
        const std::string copy = dir + "/.zoprant-as-user";
        write_file(copy, read_file(program));
        if (chmod(copy.c_str(), 0755) != 0) return -1;
        program = copy;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int in = open("/dev/null", O_RDONLY);
        const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(in, 0);
        dup2(to, 1);
        dup2(err_fd, 2);
        close_range(3, ~0U, 0);
        if (how.max_open_files > 0) {
            const rlimit limit{static_cast<rlim_t>(how.max_open_files), static_cast<rlim_t>(how.max_open_files)};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
        }
        if (how.user != 0 && (setgroups(0, nullptr) != 0 || setgid(how.user) != 0 || setuid(how.user) != 0)) _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (how.user != 0) unlink(program.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pseudo-terminal for standard error, and what the runs said on it.
class Terminal {
public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        fcntl(master_, F_SETFL, O_NONBLOCK);
        terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        close(terminal_);
        close(master_);
    }
    int fd() const { return terminal_; }
    // What was said since the last look, with the terminal's line ends.
    std::string said() const {
        std::string all;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(master_, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
        return all;
    }

private:
    int master_ = -1;
    int terminal_ = -1;
};

}  // namespace testing_support
