// One run per directory, with the built program: a second run in the
// directory of a run under way meets the sharing conflict and touches
// nothing; runs in two directories, or one after the other, both convert.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/sites.hpp"
#include "rt/termination.hpp"
#include "support/expect.hpp"
#include "support/letters.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"
#include "support/terminal.hpp"

namespace {

using namespace testing_support;

const std::string conflict = notice("Zugriff nicht gestattet", rt::code_location(app::site::delete_leftover));

// Every line has a pair that CP850 lacks: far more warnings than a pipe holds.
constexpr std::size_t more_than_a_pipe_holds = 2u << 20;

// A run started with standard output in a pipe that nobody reads yet: once
// its first console bytes are there it holds its directory, and it cannot
// end before the pipe is read, since its warnings are far more than the
// pipe holds.
Running start_held(const ScratchDir& dir) {
    RunOptions options;
    options.stdout_kind = Stdout::pipe;
    Running running = start_program(zoprant_binary(), {"brief.txt"}, dir.path(), options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int queued = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ioctl(running.out_pipe, FIONREAD, &queued) == 0 && queued >= 4096) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(queued, 4096) << "the first run did not start";
    return running;
}

TEST(OneRunPerDirectory, ASecondRunWhileTheFirstConvertsTouchesNothing) {
    const std::string input = warning_letter(more_than_a_pipe_holds);
    ScratchDir reference;
    prepare(reference, input);
    const RunResult alone = run_program(zoprant_binary(), {"brief.txt"}, reference.path());
    ASSERT_EQ(alone.exit_status, 3);

    ScratchDir dir;
    prepare(dir, input);
    dir.write("klein.txt", "Hallo");
    Running first = start_held(dir);
    const RunResult second = run_program(zoprant_binary(), {"klein.txt"}, dir.path());
    EXPECT_EQ(second.out, banner() + conflict);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(dir.read("zoprant.tmp"), input) << "the second run touched the first one's working copy";

    const RunResult first_end = wait_program(first);
    EXPECT_EQ(first_end.exit_status, 3);
    EXPECT_EQ(dir.read("zoprant.out"), reference.read("zoprant.out"));
    EXPECT_EQ(dir.read("zoprant.tmp"), input);

    // Once the first has ended, the next run takes the directory.
    const RunResult after = run_program(zoprant_binary(), {"klein.txt", "/q"}, dir.path());
    EXPECT_EQ(after.exit_status, 0) << after.out;
    EXPECT_EQ(dir.read("zoprant.out"), "Hallo");
}

TEST(OneRunPerDirectory, RunsInTwoDirectoriesBothConvert) {
    const std::string input = warning_letter(more_than_a_pipe_holds);
    ScratchDir one;
    ScratchDir two;
    prepare(one, input);
    prepare(two, input);
    Running first = start_held(one);
    Running second = start_held(two);  // both under way at once
    const RunResult first_end = wait_program(first);
    const RunResult second_end = wait_program(second);
    EXPECT_EQ(first_end.exit_status, 3);
    EXPECT_EQ(second_end.exit_status, 3);
    EXPECT_EQ(first_end.out, second_end.out);
    EXPECT_EQ(one.read("zoprant.out"), two.read("zoprant.out"));
    EXPECT_FALSE(first_end.out.find("Zugriff") != std::string::npos);
}

TEST(OneRunPerDirectory, ARunWaitingAtTheKeyPromptStillHoldsItsDirectory) {
    ScratchDir dir;
    prepare(dir, "Gr\xC3\xBC\xC3\x9F" "e");
    dir.write("zoprant.out", "earlier");
    START_TMUX(tmux, 80, 25, dir);
    tmux.type_line("zoprant fehlt.txt; echo rc=$?");
    ASSERT_TRUE(tmux.wait_for_text(key_prompt));

    const RunResult second = run_program(zoprant_binary(), {"brief.txt"}, dir.path());
    EXPECT_EQ(second.out, banner() + conflict);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(dir.read("zoprant.out"), "earlier");
    EXPECT_EQ(dir.read("zoprant.tmp"), "");  // the first one's empty working copy

    past_the_pause();
    tmux.keys("x");
    ASSERT_TRUE(tmux.wait_for_text("rc=1"));
    const RunResult after = run_program(zoprant_binary(), {"brief.txt", "/q"}, dir.path());
    EXPECT_EQ(after.exit_status, 0) << after.out;
    EXPECT_EQ(dir.read("zoprant.out"), "Gr\x81\xE1" "e");
}

}  // namespace
