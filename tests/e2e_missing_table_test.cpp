// A first run without a table: the run makes an empty zoprant.bin and every
// pair becomes the byte 0. Where standard error is a terminal one line there
// says so; standard output, the files and the status are as they always were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/expect.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

// Runs zoprant in `dir` with standard output to `out` and standard error to
// `err_fd`; returns the exit status.
int run_with_stderr(const ScratchDir& dir, const std::string& out, int err_fd) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        const int in = open("/dev/null", O_RDONLY);
        const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(to, 1);
        dup2(err_fd, 2);
        close_range(3, ~0U, 0);
        execl(zoprant_binary().c_str(), zoprant_binary().c_str(), "brief.txt", "/q", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MissingTable, ALineOnAStandardErrorThatIsATerminalAndNothingElseChanges) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const int log = open("/dev/null", O_WRONLY);
    for (const bool on_terminal : {true, false}) {
        SCOPED_TRACE(on_terminal ? "standard error a terminal" : "standard error elsewhere");
        ScratchDir dir;
        dir.write("brief.txt", "Gr\xC3\xBC\xC3\x9F" "e");
        const int status = run_with_stderr(dir, dir.file("console"), on_terminal ? terminal : log);
        EXPECT_EQ(status, 3);
        EXPECT_EQ(dir.read("console"), warning(195, 188) + warning(195, 159));
        EXPECT_EQ(dir.read("zoprant.out"), std::string("Gr\0\0e", 5));
        EXPECT_EQ(dir.read("zoprant.bin"), "");
        fcntl(master, F_SETFL, O_NONBLOCK);
        std::string said;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(master, buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(n));
        if (on_terminal) {
            EXPECT_NE(said.find("zoprant: there was no zoprant.bin here"), std::string::npos) << said;
            const std::string tables = table_path("cp850.bin").substr(0, table_path("cp850.bin").rfind('/'));
            EXPECT_NE(said.find(tables), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "");
        }
    }
    // With a table there, nothing is said.
    ScratchDir dir;
    dir.write("brief.txt", "Gr\xC3\xBC\xC3\x9F" "e");
    dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
    EXPECT_EQ(run_with_stderr(dir, dir.file("console"), terminal), 0);
    std::string said;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(master, buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(said, "");
    close(log);
    close(terminal);
    close(master);
}

}  // namespace
