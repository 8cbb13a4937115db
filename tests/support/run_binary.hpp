// Runs a built program as a user runs it: in a directory of its own, with
// standard output in a file or a pipe, and gives back the exact bytes.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

enum class Stdout { file, pipe };

struct RunResult {
    std::string out;      // every byte written to standard output
    std::string err;      // every byte written to standard error
    int exit_status = -1; // the exit status, or 128 + signal when killed
};

struct RunOptions {
    Stdout stdout_kind = Stdout::file;
    std::string stdin_path = "/dev/null";
    std::string stdout_path;  // when set, standard output goes to this file (e.g. /dev/full)
    int timeout_seconds = 60;
};

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                      const RunOptions& options = {});

// The built zoprant and the table maker, and the directory of the built tables.
std::string zoprant_binary();
std::string mktable_binary();
std::string table_path(const std::string& name);  // "cp850.bin" -> its path in the build tree

}  // namespace testing_support
