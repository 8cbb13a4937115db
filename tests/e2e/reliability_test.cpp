// The built program where the gathered output meets a reader that does not
// read, a device that blocks, and a file that is two of the run's files:
// each shows what the unbatched tool shows there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/expect.hpp"
#include "support/letters.hpp"
#include "support/reference_model.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// Reads what is left in `fd` until its other end is closed.
std::string drain(int fd) {
    std::string all;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
    return all;
}

int wait_exit(int pid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until `fd` holds at least `at_least` bytes and they stop growing:
// its writer is blocked.
void wait_until_full(int fd, int at_least) {
    int queued = -1;
    int before = -2;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && !(queued >= at_least && queued == before)) {
        before = queued;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ioctl(fd, FIONREAD, &queued);
    }
    ASSERT_GE(queued, at_least) << "the run did not fill it";
}

// The write-outs that had fallen due when the output was `length` bytes
// long: what a run that ends by SIGQUIT leaves (its buffer is lost).
std::size_t fallen_due(std::size_t length) { return length == 0 ? 0 : (length - 1) / 512 * 512; }

class BlockedConsole : public ::testing::TestWithParam<int> {};

TEST_P(BlockedConsole, AnEndWhileTheReaderTakesNothingPinsTheOutputAtTheFirstByteNotTaken) {
    // Every pair warns (no table): the console runs far ahead of the output.
    // The run gathers, or (zoprant.bin another name of zoprant.out, which it
    // reads past its end) reads and writes unbatched.
    const int signal_number = GetParam();
    const std::string input = repeated_to("ab\xC5\x91" "cd", 300'000);
    for (const bool unbatched : {false, true}) {
        for (const bool quiet : {true, false}) {
            const ModelResult model = model_conversion(input, "", quiet);
            const std::string before_loop = quiet ? "" : banner() + "File: brief.txt\r\n";
            SCOPED_TRACE(std::string(unbatched ? "unbatched, " : "") + (quiet ? "quiet, " : "") + "signal " +
                         std::to_string(signal_number));
            ScratchDir dir;
            dir.write("brief.txt", input);
            if (unbatched) {
                ASSERT_EQ(symlink("zoprant.out", dir.file("zoprant.bin").c_str()), 0);
            }
            RunOptions options;
            options.stdout_kind = Stdout::pipe;
            std::vector<std::string> args{"brief.txt"};
            if (quiet) args.emplace_back("/q");
            Running running = start_program(zoprant_binary(), args, dir.path(), options);
            // Wait until the pipe takes no more (the pages of its buffer may be
            // left part full): the run cannot go on.
            wait_until_full(running.out_pipe, fcntl(running.out_pipe, F_GETPIPE_SZ) / 2);
            kill(running.pid, signal_number);
            EXPECT_EQ(wait_exit(running.pid, std::chrono::seconds(10)), 128 + signal_number);
            const std::string taken = drain(running.out_pipe);
            close(running.out_pipe);
            // The reader took the console's first bytes exactly.
            const std::string console = before_loop + model.console;
            ASSERT_GE(taken.size(), before_loop.size());
            ASSERT_LT(taken.size(), console.size());
            EXPECT_EQ(taken, console.substr(0, taken.size()));
            // zoprant.out holds the output of the steps before the step of
            // the first console byte nobody took: all of it where the run
            // ends by a break, its write-outs where a quit kills it.
            std::size_t length = model.output_at_console_byte(taken.size() - before_loop.size());
            if (signal_number == SIGQUIT) length = fallen_due(length);
            const std::string out = dir.read("zoprant.out");
            EXPECT_EQ(out.size(), length);
            EXPECT_TRUE(out == model.output.substr(0, length)) << "zoprant.out is no beginning of the output";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, BlockedConsole, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& p) {
                             switch (p.param) {
                             case SIGTERM: return std::string("Terminate");
                             case SIGINT: return std::string("Interrupt");
                             case SIGHUP: return std::string("HangUp");
                             default: return std::string("Quit");
                             }
                         });

TEST(ClosedStandardDescriptors, NoFileOfTheRunTakesTheirNumbers) {
    // Started without standard input and output (and error), the run's own
    // files would take descriptors 0 to 2, and the console would write into them.
    for (const char* closing : {"<&- >&-", "<&- >&- 2>&-", ">&-"}) {
        SCOPED_TRACE(closing);
        ScratchDir dir;
        const std::string script = std::string("exec \"$0\" missing.txt ") + closing;
        const RunResult run = run_program("sh", {"-c", script, zoprant_binary()}, dir.path());
        EXPECT_EQ(run.exit_status, 1);
        ASSERT_TRUE(dir.exists("zoprant.tmp"));
        EXPECT_EQ(dir.read("zoprant.tmp"), "") << "the working copy took console bytes";
    }
    // A whole conversion without standard output converts, and says by its
    // status that the console was lost.
    ScratchDir dir;
    dir.write("brief.txt", "Gr\xC3\xBC\xC3\x9F" "e\r\n");
    dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
    const RunResult run = run_program("sh", {"-c", "exec \"$0\" brief.txt >&-", zoprant_binary()}, dir.path());
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(dir.read("zoprant.out"), "Gr\x81\xE1" "e\r\n");
    EXPECT_EQ(dir.read("zoprant.tmp"), "Gr\xC3\xBC\xC3\x9F" "e\r\n");
}

TEST(InheritedSignals, AnIgnoredOrBlockedAlarmLeavesTheGiveWayWorking) {
    // The parent left SIGALRM ignored, or blocked; the console is a pipe
    // nobody reads. SIGTERM still ends the run.
    const std::string input = repeated_to("ab\xC5\x91" "cd", 100'000);
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "blocked" : "ignored");
        ScratchDir dir;
        dir.write("brief.txt", input);
        RunOptions options;
        options.stdout_kind = Stdout::pipe;
        (blocked ? options.blocked_signals : options.ignored_signals).push_back(SIGALRM);
        Running running = start_program(zoprant_binary(), {"brief.txt", "/q"}, dir.path(), options);
        wait_until_full(running.out_pipe, fcntl(running.out_pipe, F_GETPIPE_SZ) / 2);
        kill(running.pid, SIGTERM);
        EXPECT_EQ(wait_exit(running.pid, std::chrono::seconds(5)), 128 + SIGTERM);
        close(running.out_pipe);
    }
}

TEST(BlockingDevice, ABreakEndsAWriteToADeviceNobodyReads) {
    // zoprant.out is a terminal that nobody reads: its writes block.
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        ScratchDir dir;
        const std::string input = repeated_to("Nobody reads this terminal, so its writes have to wait. ", 4 << 20);
        dir.write("brief.txt", input);
        ASSERT_EQ(symlink(ptsname(master), dir.file("zoprant.out").c_str()), 0);
        Running running = start_program(zoprant_binary(), {"brief.txt", "/q"}, dir.path());
        // Wait until the terminal holds bytes and takes no more.
        wait_until_full(master, 1);
        const auto sent = Clock::now();
        kill(running.pid, signal_number);
        const RunResult end = wait_program(running);
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(3)) << "the write did not give way";
        EXPECT_EQ(end.exit_status, 128 + signal_number);
        EXPECT_EQ(end.out, "*Unterbrochen*");
        // What the device took stays: a beginning of the output.
        const int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        std::string took;
        char buffer[65536];
        ssize_t n = 0;
        while ((n = read(master, buffer, sizeof buffer)) > 0) took.append(buffer, static_cast<std::size_t>(n));
        EXPECT_GT(took.size(), 0u);
        EXPECT_EQ(took, input.substr(0, took.size()));
        close(master);
    }
}

TEST(TwoFilesInOne, ReadsSeeTheRunsOwnWrites) {
    // The table is short: the first lookup reads past its end and warns. With
    // standard output appended to the table, the warning's bytes become the
    // table's entries for the later lookups of the same pair: the text's
    // first letter.
    {
        ScratchDir dir;
        dir.write("zoprant.bin", std::string(50'083, '\0'));  // ends just before the entry of C3 A4
        dir.write("a.txt", repeated_to("\xC3\xA4", 10) + "x");
        const RunResult run =
            run_program("sh", {"-c", "exec \"$0\" a.txt /q >> zoprant.bin", zoprant_binary()}, dir.path());
        EXPECT_EQ(run.exit_status, 3);
        EXPECT_EQ(dir.read("zoprant.out"), std::string(1, '\0') + std::string(4, warning_text[0]) + "x");
        EXPECT_EQ(dir.read("zoprant.bin"), std::string(50'083, '\0') + warning(195, 164));
    }
    // zoprant.out is the table: the first write-out cuts it, so the later
    // lookups find nothing there and warn.
    {
        ScratchDir dir;
        dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
        ASSERT_EQ(symlink("zoprant.bin", dir.file("zoprant.out").c_str()), 0);
        dir.write("a.txt", std::string(600, 'x') + repeated_to("\xC3\xA4", 6));
        const RunResult run = run_program(zoprant_binary(), {"a.txt", "/q"}, dir.path());
        EXPECT_EQ(run.exit_status, 3);
        EXPECT_EQ(run.out, warning(195, 164) + warning(195, 164) + warning(195, 164));
        EXPECT_EQ(dir.read("zoprant.bin"), std::string(600, 'x') + std::string(3, '\0'));
    }
}

}  // namespace
