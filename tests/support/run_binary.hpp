// Runs a built program as a user runs it: in a directory of its own, with
// standard output in a file or a pipe, and gives back the exact bytes.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

enum class Stdout { file, pipe, closed_pipe };  // closed_pipe: nobody ever reads it

struct RunResult {
    std::string out;      // every byte written to standard output
    std::string err;      // every byte written to standard error
    int exit_status = -1; // the exit status, or 128 + signal when killed
};

struct RunOptions {
    Stdout stdout_kind = Stdout::file;
    std::string stdin_path = "/dev/null";
    std::string stdout_path;  // when set, standard output goes to this file (e.g. /dev/full)
    bool append_stdout = false;  // that file opened to append to it, not emptied
    int timeout_seconds = 60; // then the program is killed, also while its pipe is read
    int max_open_files = 0;   // when set, the child's RLIMIT_NOFILE
    long max_file_bytes = 0;  // when set, the child's RLIMIT_FSIZE
    long max_address_bytes = 0;  // when set, the child's RLIMIT_AS
    int umask = -1;           // when set, the child's umask
    // Signals the program starts with ignored, and blocked in its mask (as
    // a parent can leave them).
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
};

// The programs these tests start run inside a wrapper (ZOPRANT_TEST_WRAPPER:
// valgrind, in the memcheck stage).
inline bool programs_wrapped() {
    const char* wrapper = std::getenv("ZOPRANT_TEST_WRAPPER");
    return wrapper != nullptr && *wrapper != '\0';
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                      const RunOptions& options = {});

// The same in two halves, for a test that acts while the program runs.
// Standard output goes to a file, or with Stdout::pipe to a pipe whose
// reading end is `out_pipe`: the test reads it as it likes, and
// wait_program reads the rest.
// Its temporary files (standard error's, and standard output's where the
// test gave none) and its pipe go with the Running, whether or not the test
// waited for the program.
struct Running {
    int pid = -1;
    std::string out_file;
    std::string err_file;
    bool own_out_file = true;
    int out_pipe = -1;
    RunOptions options;
    std::chrono::steady_clock::time_point deadline;  // of options.timeout_seconds from the start

    Running() = default;
    Running(Running&& other) noexcept { *this = std::move(other); }
    Running& operator=(Running&& other) noexcept;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() { let_go(); }
    // The temporary files removed and the pipe closed now.
    void let_go();
};
Running start_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                      const RunOptions& options = {});
RunResult wait_program(Running& running);
// Reads one byte of the program's pipe, waiting until its deadline at most;
// false at the pipe's end or past the deadline.
bool read_pipe_byte(const Running& running, char& byte);

// The built zoprant and the table maker, and the directory of the built tables.
std::string zoprant_binary();
std::string mktable_binary();
std::string table_path(const std::string& name);  // "cp850.bin" -> its path in the build tree
// The unbatched tool of the test support (support/unbatched_tool.cpp), the
// reference that the built zoprant is compared against.
std::string unbatched_binary();

}  // namespace testing_support
