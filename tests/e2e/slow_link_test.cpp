// zoprant on a terminal behind a slow link (tmux behind a link of the
// tests' own that delays each direction, as a distant or a satellite
// connection does), and on a terminal that never answers the cursor
// question. The answer that comes late never reaches the shell, keys typed
// meanwhile do, and the screen is the run's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/letters.hpp"
#include "support/scratch.hpp"
#include "support/sysctl_scope.hpp"
#include "support/terminal.hpp"

namespace {

using namespace testing_support;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A command typed at the shell now runs as typed: nothing the run caused
// (an answer that came after it, bytes of it) stands on the shell's line.
// The line goes out behind anything the terminal sent before, on the same
// link, so a late answer would reach the shell first.
::testing::AssertionResult shell_line_clean(Tmux& tmux, double seconds = 10) {
    tmux.type_line("echo clean");
    if (!tmux.wait_for([](const Rows& rows) { return has_row(rows, "clean"); }, seconds))
        return ::testing::AssertionFailure() << "the command did not run as typed\n" << tmux.shown();
    const Rows rows = tmux.screen();
    if (!has_row(rows, "$ echo clean")) return ::testing::AssertionFailure() << "the line was not clean\n" << join(rows);
    return ::testing::AssertionSuccess();
}

// The delay of each direction, in milliseconds.
class SlowLink : public ::testing::TestWithParam<int> {};

TEST_P(SlowLink, TheLateAnswerNeverReachesTheShellAndKeysTypedMeanwhileDo) {
    const int delay = GetParam();
    ScratchDir dir;
    const GermanLetter letter(dir);
    START_TMUX_BEHIND(tmux, 80, 25, dir, slow_link_command(delay));
    const double trips = 6.0 * delay / 1000;

    tmux.type_line(letter.command);
    // These keys reach the terminal after the question went out and before
    // its answer comes back.
    sleep_ms(delay);
    tmux.type_line("echo typed");
    ASSERT_TRUE(tmux.shows("rc=0", 10 + trips));
    ASSERT_TRUE(shell_line_clean(tmux, 10 + trips));
    Rows expected = letter.run_rows();
    // The keys went back to the shell's input as they were typed, while
    // the echo was off: the shell runs them without showing them.
    expected.insert(expected.end(), {"rc=0", "$ typed", "$ echo clean", "clean", "$"});
    expected.resize(25);
    EXPECT_EQ(tmux.screen(), expected) << tmux.shown();
    EXPECT_TRUE(tmux.given_back());
}

INSTANTIATE_TEST_SUITE_P(DelayEachWay, SlowLink, ::testing::Values(250, 1000),
                         [](const ::testing::TestParamInfo<int>& delay) { return std::to_string(delay.param) + "ms"; });

TEST(SlowLinkOf250ms, TheKeyPromptTakesNoLateAnswerForAKey) {
    ScratchDir dir;
    START_TMUX_BEHIND(tmux, 80, 25, dir, slow_link_command(250));
    ASSERT_TRUE(tmux.run("zoprant fehlt.txt; echo rc=$?", key_prompt));
    // The answer comes while the prompt waits.
    sleep_ms(1000);
    EXPECT_TRUE(has_row(tmux.screen(), key_prompt) && !has_row(tmux.screen(), "rc=1"))
        << "the late answer ended the key prompt\n" << tmux.shown();
    ASSERT_TRUE(tmux.answer(key_prompt));
    ASSERT_TRUE(tmux.shows("rc=1"));
    EXPECT_TRUE(shell_line_clean(tmux));
    EXPECT_TRUE(tmux.given_back());
}

TEST(SlowLinkOf250ms, AStopAfterTheAnswersWereSentIsServedAndTheRunGoesOn) {
    ScratchDir dir;
    START_TMUX_BEHIND(tmux, 80, 25, dir, slow_link_command(250));
    // The key prompt holds the run; Ctrl+Z is typed once the questions have
    // reached the terminal: their answers are ahead of the stop on the link,
    // and none reaches the shell.
    tmux.type_line("zoprant fehlt.txt; echo rc=$?");
    sleep_ms(750);
    tmux.keys("C-z");
    ASSERT_TRUE(tmux.shows("Stopped"));
    ASSERT_TRUE(shell_line_clean(tmux));
    tmux.type_line("fg");
    ASSERT_TRUE(tmux.shows("$ fg"));
    sleep_ms(1000);  // the continue travels the link, the prompt waits again
    tmux.keys("x");
    ASSERT_TRUE(tmux.shows("rc=1"));
    EXPECT_TRUE(shell_line_clean(tmux));
    EXPECT_TRUE(tmux.given_back());
}

// A stop and a quit while the answers are due, from a terminal that never
// answers: each is served at once, not after the bound.
TEST(TerminalThatNeverAnswers, AStopAndAQuitAreServedAtOnce) {
    struct Case {
        const char* keys;
        const char* shows;
    };
    for (const Case c : {Case{"C-z", "Stopped"}, Case{"C-\\\\", "rc=131"}}) {
        SCOPED_TRACE(c.keys);
        ScratchDir dir;
        prepare(dir, warning_letter_lines(200));
        START_TMUX_BEHIND(tmux, 80, 25, dir, slow_link_command(0, Answers::none));
        tmux.type_line("zoprant brief.txt; echo rc=$?");
        ASSERT_TRUE(tmux.shows("Zeilen&: 1000"));  // the run waits for the answers now
        const auto sent = std::chrono::steady_clock::now();
        tmux.keys(c.keys);
        ASSERT_TRUE(tmux.shows(c.shows));
        // The shell shows it some tens of milliseconds after the run
        // stopped; the bound is three seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1000));
        EXPECT_TRUE(shell_line_clean(tmux));
        EXPECT_TRUE(tmux.given_back());
        if (std::string(c.keys) == "C-z") tmux.type_line("kill -9 %1");
    }
}

TEST(TerminalThatAnswersOnlyTheAttributes, AShortRunCostsNothingAndGetsTheGlyphStream) {
    ScratchDir dir;
    const GermanLetter letter(dir);
    START_TMUX_BEHIND(tmux, 80, 25, dir, slow_link_command(0, Answers::attributes_only));
    const auto typed = std::chrono::steady_clock::now();
    tmux.type_line(letter.command);
    ASSERT_TRUE(tmux.shows("rc=0"));
    // A terminal that answers has answered within milliseconds; nothing
    // waits for the cursor's answer (a run that waited took the bound, 3 s).
    EXPECT_LT(std::chrono::steady_clock::now() - typed, std::chrono::milliseconds(1500));
    ASSERT_TRUE(shell_line_clean(tmux));
    Rows expected = letter.run_rows();
    expected.insert(expected.end(), {"rc=0", "$ echo clean", "clean", "$"});
    expected.resize(25);
    EXPECT_EQ(tmux.screen(), expected) << tmux.shown();
    EXPECT_TRUE(tmux.given_back());
}

TEST(TerminalThatNeverAnswers, TheRunEndsAfterABoundedWaitAndTheKeysTypedComeBack) {
    ScratchDir dir;
    const GermanLetter letter(dir);
    START_TMUX_BEHIND(tmux, 80, 25, dir, slow_link_command(0, Answers::none));
    tmux.type_line(letter.command);
    // The run has drawn its lines and waits for an answer now.
    ASSERT_TRUE(tmux.shows("Zeilen&:"));
    tmux.type_line("echo typed");
    ASSERT_TRUE(tmux.shows("rc=0"));
    ASSERT_TRUE(shell_line_clean(tmux));
    Rows expected = letter.run_rows();
    expected.insert(expected.end(), {"rc=0", "$ typed", "$ echo clean", "clean", "$"});
    expected.resize(25);
    EXPECT_EQ(tmux.screen(), expected) << tmux.shown();
    EXPECT_TRUE(tmux.given_back());
}

// Where the kernel refuses to give keys back (dev.tty.legacy_tiocsti 0, the
// run an ordinary user), the run asks the terminal nothing, so it reads no
// key it could not give back: keys typed while it is on, on a terminal that
// would never answer, are all the shell's afterwards, in their order.
TEST(TerminalThatNeverAnswers, WhereKeysCannotGoBackTheShellGetsEveryKeyTypedDuringTheRun) {
    if (geteuid() != 0) GTEST_SKIP() << "the run is made an ordinary user (nobody) by setuid, which needs root";
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "setpriv (util-linux) is missing: no run as an ordinary user";
    const SysctlScope refused("/proc/sys/dev/tty/legacy_tiocsti", "0");
    if (!refused.set()) GTEST_SKIP() << refused.why_not() << ": no run where keys cannot go back";
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0) << "the ordinary user makes its files there";
    START_TMUX_BEHIND(tmux, 80, 25, dir, slow_link_command(0, Answers::none));
    const int lines = hold_while_drawing(
        tmux, dir, "setpriv --reuid=65534 --regid=65534 --clear-groups zoprant brief.txt; echo rc=$?");
    ASSERT_NE(lines, 0) << "every run ended before the hold took effect\n" << tmux.shown();
    tmux.type_line("echo yz-ab");
    tmux.type_line("echo cd-ef");
    tmux.keys("C-q");
    ASSERT_TRUE(tmux.shows("rc=3", 60));
    ASSERT_TRUE(tmux.wait_for([](const Rows& rows) { return has_row(rows, "$ cd-ef"); })) << tmux.shown();
    // Typed while the echo was off, the lines show as the shell runs them.
    Rows rows = tmux.screen();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    const auto rc = std::find(rows.begin(), rows.end(), "rc=3");
    ASSERT_NE(rc, rows.end());
    EXPECT_EQ(Rows(rc, rows.end()), (Rows{"rc=3", "$ yz-ab", "$ cd-ef", "$"})) << join(rows);
    EXPECT_TRUE(shell_line_clean(tmux));
    EXPECT_TRUE(tmux.given_back());
}

}  // namespace
