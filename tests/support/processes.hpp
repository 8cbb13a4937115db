// Processes of a test as the kernel shows them in /proc: found by their
// working directory and name, their state, the call they wait in.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scratch.hpp"

namespace testing_support {

// A process named `name` alive with `dir` as its working directory; 0 when none is.
inline pid_t process_in(const ScratchDir& dir, const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path want = fs::canonical(dir.path(), ec);
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        if (fs::read_symlink(entry.path() / "cwd", gone) != want || gone) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string comm_name;
        if (std::getline(comm, comm_name) && comm_name == name) return static_cast<pid_t>(std::stol(pid));
    }
    return 0;
}

// The run of the tool in `dir`; 0 when none is alive.
inline pid_t run_in(const ScratchDir& dir) { return process_in(dir, "zoprant"); }

// The state of process `pid` (R, S, T, ...); '?' once it is gone.
inline char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    const std::size_t end = std::getline(stat, line) ? line.rfind(')') : std::string::npos;
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

// Process `pid` waits in a write (its output held).
inline bool waits_in_write(pid_t pid) {
    std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    return syscall_file >> number && number == std::to_string(SYS_write);
}

}  // namespace testing_support
