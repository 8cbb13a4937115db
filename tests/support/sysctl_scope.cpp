#include "sysctl_scope.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace testing_support {
namespace {

std::string read_setting(const std::string& path) {
    std::ifstream in(path);
    std::string value;
    std::getline(in, value);
    return value;
}

// One write of `value`, as `sysctl -w` does; 0 or the errno.
int write_setting(const std::string& path, const std::string& value) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    const bool written = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    const int saved = written ? 0 : errno;
    close(fd);
    return saved;
}

}  // namespace

SysctlScope::SysctlScope(const std::string& path, const std::string& value) : path_(path) {
    if (access(path.c_str(), F_OK) != 0) {
        why_not_ = path + " does not exist on this kernel";
        return;
    }
    before_ = read_setting(path);
    if (const int refused = write_setting(path, before_); refused != 0) {
        why_not_ = path + " cannot be written here (" + std::strerror(refused) + "; it needs root)";
        return;
    }
    int hold[2];
    int done[2];
    if (pipe2(hold, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0) {
        why_not_ = "no pipe for the guardian";
        return;
    }
    // The guardian, a grandchild in a session of its own: once the middle
    // child is gone it is no descendant of the test process any more.
    const pid_t middle = fork();
    if (middle == 0) {
        setsid();
        if (fork() != 0) _exit(0);
        close(hold[1]);
        close(done[0]);
        // It holds none of the test's own descriptors (ctest reads the
        // test's output until every writer is gone).
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        char byte = 0;
        while (read(hold[0], &byte, 1) != 0 && errno == EINTR) {
        }
        write_setting(path_, before_);
        _exit(0);
    }
    close(hold[0]);
    close(done[1]);
    hold_ = hold[1];
    done_ = done[0];
    int status = 0;
    if (middle > 0) waitpid(middle, &status, 0);
    if (const int refused = write_setting(path, value); refused != 0 || read_setting(path) != value)
        why_not_ = path + " did not take " + value;
}

SysctlScope::~SysctlScope() {
    if (hold_ < 0) return;
    close(hold_);
    // The guardian's end of `done` closes when it exits, after the setting is back.
    struct pollfd p {done_, POLLIN, 0};
    char byte = 0;
    while (poll(&p, 1, 10'000) > 0 && read(done_, &byte, 1) > 0) {
    }
    close(done_);
}

}  // namespace testing_support
