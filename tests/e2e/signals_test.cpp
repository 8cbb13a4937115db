// Signals that could be lost and files that could hold a run, on the built
// program: a full pipe nobody reads, a long copy, and signals that were
// ignored when the run started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/expect.hpp"
#include "support/letters.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// Every line has a pair that CP850 lacks: far more warnings than a pipe holds.
constexpr std::size_t more_than_a_pipe_holds = 2u << 20;

// Waits until the run's pipe holds something: it is under way and, with
// nobody reading, cannot end.
void wait_until_under_way(const Running& running) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    int queued = 0;
    while (Clock::now() < deadline && !(ioctl(running.out_pipe, FIONREAD, &queued) == 0 && queued >= 4096))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(queued, 4096) << "the run did not start";
}

TEST(Signals, AFullPipeNobodyReadsGivesWayToEverySignalThatEnds) {
    const std::string input = warning_letter(more_than_a_pipe_holds);
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(signal_number);
        ScratchDir dir;
        prepare(dir, input);
        RunOptions options;
        options.stdout_kind = Stdout::pipe;
        Running running = start_program(zoprant_binary(), {"brief.txt"}, dir.path(), options);
        wait_until_under_way(running);
        const auto sent = Clock::now();
        kill(running.pid, signal_number);
        // Nobody reads on; the run must end all the same, within a second.
        int status = 0;
        while (waitpid(running.pid, &status, WNOHANG) == 0 && Clock::now() - sent < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto took = Clock::now() - sent;
        EXPECT_LT(took, std::chrono::seconds(1));
        ASSERT_TRUE(WIFEXITED(status)) << "still running, or killed";
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number);
        // Everything converted up to the break is in its file.
        const std::string out = dir.read("zoprant.out");
        EXPECT_GT(out.size(), 0u);
        close(running.out_pipe);
    }
}

TEST(Signals, WithoutATimerAFullPipeStillGivesWay) {
    // No signal may be queued: timer_create gives EAGAIN, and the run has
    // no give-way timer. SIGTERM and SIGHUP still end it on a full pipe.
    if (system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "prlimit is missing (util-linux)";
    const std::string input = warning_letter(more_than_a_pipe_holds);
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        ScratchDir dir;
        prepare(dir, input);
        RunOptions options;
        options.stdout_kind = Stdout::pipe;
        Running running =
            start_program("prlimit", {"--sigpending=0", zoprant_binary(), "brief.txt"}, dir.path(), options);
        wait_until_under_way(running);
        // The pipe is full and the run waits in its write.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto sent = Clock::now();
        kill(running.pid, signal_number);
        int status = 0;
        while (waitpid(running.pid, &status, WNOHANG) == 0 && Clock::now() - sent < std::chrono::seconds(3))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(1));
        if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
            kill(running.pid, SIGKILL);
            waitpid(running.pid, &status, 0);
            ADD_FAILURE() << "still running 3 s after the signal";
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal_number);
        }
        close(running.out_pipe);
    }
}

TEST(Signals, ASignalIgnoredAtTheStartStaysIgnored) {
    // nohup, and a background job of a script (the shell ignores SIGINT there).
    const std::string input = warning_letter(more_than_a_pipe_holds);
    ScratchDir reference;
    prepare(reference, input);
    ASSERT_EQ(run_program(zoprant_binary(), {"brief.txt"}, reference.path()).exit_status, 3);
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int signal_number;
    };
    const std::vector<Case> cases{
        {"nohup", {zoprant_binary(), "brief.txt"}, SIGHUP},
        {"sh", {"-c", "trap '' INT; exec \"$0\" brief.txt", zoprant_binary()}, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ScratchDir dir;
        prepare(dir, input);
        RunOptions options;
        options.stdout_kind = Stdout::pipe;
        Running running = start_program(c.program, c.args, dir.path(), options);
        wait_until_under_way(running);
        kill(running.pid, c.signal_number);
        const RunResult end = wait_program(running);
        EXPECT_EQ(end.exit_status, 3);
        EXPECT_EQ(dir.read("zoprant.out"), reference.read("zoprant.out"));
    }
}

TEST(Signals, ABreakOrAQuitDuringALongCopyRemovesTheCopyCutShort) {
    struct Case {
        int signal_number;
        int status;
        const char* out_ends;  // a quit writes no notice
    };
    for (const Case c :
         {Case{SIGINT, 130, "File: gross.txt\r\n*Unterbrochen*"}, Case{SIGQUIT, 131, "File: gross.txt\r\n"}}) {
        SCOPED_TRACE(c.signal_number);
        ScratchDir dir;
        // A sparse input of nearly 2 GiB: its copy takes long enough to be cut.
        const std::string big = dir.file("gross.txt");
        write_file(big, "");
        ASSERT_EQ(truncate(big.c_str(), (off_t{2} << 30) - 4096), 0);
        Running running = start_program(zoprant_binary(), {"gross.txt"}, dir.path());
        struct stat st {};
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline && !(stat(dir.file("zoprant.tmp").c_str(), &st) == 0 && st.st_size > 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(st.st_size, 0) << "the copy did not start";
        const auto sent = Clock::now();
        kill(running.pid, c.signal_number);
        const RunResult end = wait_program(running);
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2));
        EXPECT_EQ(end.exit_status, c.status);
        EXPECT_TRUE(end.out.ends_with(c.out_ends)) << end.out;
        EXPECT_FALSE(dir.exists("zoprant.tmp")) << "a copy cut short was left behind";
        EXPECT_FALSE(dir.exists("zoprant.out"));
    }
}

}  // namespace
