// zoprant in a real terminal (tmux), as a user sees it: the screen captured
// row by row, the key prompt, the break, the terminal left as it was found.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/expect.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"
#include "support/terminal.hpp"

namespace {

using namespace testing_support;

const std::string credit(banner_lines[2]);
// The notice line of the stop, without its line ends.
const std::string stop_line = notice("STOP", "1F35:00E5").substr(2, notice("STOP", "1F35:00E5").size() - 4);
class Terminal : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Terminal, FullRunOfAGermanLetter) {
    ScratchDir dir;
    const GermanLetter letter(dir);
    const auto [width, height] = GetParam();
    START_TMUX(tmux, width, height, dir);

    ASSERT_TRUE(tmux.run(letter.command, "rc=0"));
    Rows expected = letter.run_rows();
    expected.insert(expected.end(), {"rc=0", "$"});
    expected.resize(static_cast<std::size_t>(height));
    EXPECT_EQ(tmux.screen(), expected) << tmux.shown();
    EXPECT_TRUE(tmux.given_back());
    EXPECT_EQ(dir.read("zoprant.out").size(), letter.text.size() - static_cast<std::size_t>(letter.pairs));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Terminal, ::testing::Values(std::pair{80, 25}, std::pair{100, 40}));

TEST(TerminalScreen, ABackgroundJobRunsToItsEndWithoutTouchingTheTerminal) {
    ScratchDir dir;
    dir.write("brief.txt", "Gr\xC3\xBC\xC3\x9F" "e\r\n");
    START_TMUX(tmux, 80, 25, dir);
    // A job that changed the terminal's modes or waited for a key would be stopped.
    ASSERT_TRUE(tmux.run("zoprant brief.txt & wait $!; echo rc=$?; zoprant fehlt.txt & wait $!; echo rc=$?", "rc=1"));
    EXPECT_TRUE(has_row(tmux.screen(), "rc=3")) << tmux.shown();  // no table: the pairs went out as 0
    EXPECT_FALSE(tmux.wait_for_text("Beliebige", 0.2));
    EXPECT_TRUE(tmux.given_back());
}

TEST(TerminalScreen, AQuietRunFromTheBottomRowLeavesTheScreenAsItIs) {
    ScratchDir dir;
    const GermanLetter letter(dir);
    START_TMUX(tmux, 80, 25, dir);
    // The run writes nothing and ends normally: the shell's next output
    // goes on right after "abc", on the bottom row, and nothing moved up.
    ASSERT_TRUE(tmux.run("seq 30; printf abc; zoprant brief.txt /q; echo status", "status"));
    const Rows rows = tmux.screen();
    EXPECT_EQ(Rows(rows.end() - 4, rows.end()), (Rows{"29", "30", "abcstatus", "$"})) << join(rows);
    EXPECT_TRUE(tmux.given_back());
}

TEST(TerminalScreen, ANarrowTerminalWrapsTheLinesItself) {
    ScratchDir dir;
    START_TMUX(tmux, 40, 20, dir);
    ASSERT_TRUE(tmux.run("zoprant fehlt.txt < /dev/null; echo rc=$?", "rc=1"));
    const Rows rows = tmux.screen();
    // The credit line of 63 columns continues on the next row, nothing lost.
    const auto credit_row = std::find(rows.begin(), rows.end(), credit.substr(0, 40));
    ASSERT_NE(credit_row, rows.end()) << join(rows);
    EXPECT_EQ(*(credit_row + 1), credit.substr(40));
    EXPECT_TRUE(tmux.given_back());
}

TEST(TerminalScreen, ControlBytesAndAnUmlautInTheName) {
    ScratchDir dir;
    dir.write("run.sh", "exec zoprant \"$(printf 'a\\tb\\bc\\201.txt')\"\n");
    START_TMUX(tmux, 80, 25, dir);
    ASSERT_TRUE(tmux.run("sh run.sh; echo rc=$?", key_prompt));
    EXPECT_TRUE(has_row(tmux.screen(), "File: a c\u00fc.txt")) << tmux.shown();
    ASSERT_TRUE(tmux.answer(key_prompt));
    EXPECT_TRUE(tmux.shows("rc=1"));
}

TEST(TerminalScreen, StopWaitsForAKeyAndKeepsTheBottomRowFree) {
    ScratchDir dir;
    START_TMUX(tmux, 80, 25, dir);
    ASSERT_TRUE(tmux.run("seq 40; zoprant fehlt.txt; echo rc=$?", key_prompt));
    Rows rows = tmux.screen();
    const Rows tail(rows.end() - 8, rows.end());
    EXPECT_EQ(tail, (Rows{"File: fehlt.txt", "Keine Datei vorhanden!", "", "", stop_line, "", key_prompt, ""}))
        << join(rows);
    EXPECT_EQ(tmux.pane("#{cursor_flag}"), "0") << "the cursor is hidden while the run waits";

    ASSERT_TRUE(tmux.answer(key_prompt, "C-c"));  // the interrupt key does not end the wait
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(tmux.wait_for_text("rc=", 0.1)) << tmux.shown();

    tmux.keys("x");
    ASSERT_TRUE(tmux.shows("rc=1"));
    rows = tmux.screen();
    // After the end, the reason on standard error, the same terminal.
    EXPECT_EQ(Rows(rows.end() - 4, rows.end()),
              (Rows{key_prompt, "zoprant: cannot read fehlt.txt: No such file or directory", "rc=1", "$"}))
        << join(rows);
    EXPECT_TRUE(tmux.given_back());
}

TEST(TerminalScreen, NoKeyPromptWhenAStandardHandleIsRedirected) {
    ScratchDir dir;
    START_TMUX(tmux, 80, 25, dir);
    ASSERT_TRUE(tmux.run("zoprant fehlt.txt < /dev/null; echo rc=$?", "rc=1"));
    tmux.type_line("zoprant fehlt.txt > out.txt; echo rc=$?");
    ASSERT_TRUE(tmux.wait_for([](const Rows& rows) { return std::count(rows.begin(), rows.end(), "rc=1") == 2; }))
        << tmux.shown();
    for (const auto& row : tmux.screen()) EXPECT_EQ(row.find("Beliebige"), std::string::npos) << row;
    EXPECT_EQ(dir.read("out.txt").find("Beliebige"), std::string::npos);
}

TEST(TerminalScreen, CtrlCDuringTheRunBreaksThenThePromptWaits) {
    ScratchDir dir;
    std::string big;
    while (big.size() < 4u << 20) big += "Eine Zeile ohne Umlaute, nur um Zeit zu brauchen.\r\n";
    dir.write("gross.txt", big);
    // zoprant.bin another name of zoprant.out: the run reads and writes
    // unbatched, a system call a byte, and lasts long enough for the keys.
    ASSERT_EQ(symlink("zoprant.out", dir.file("zoprant.bin").c_str()), 0);
    START_TMUX(tmux, 80, 25, dir);
    tmux.type_line("zoprant gross.txt; echo rc=$?");
    ASSERT_TRUE(tmux.wait_for([](const Rows& rows) {
        return std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return r.starts_with(".."); });
    }, 60)) << tmux.shown();
    // The output paused (Ctrl+S) holds the run in a write when the break
    // comes; the notice shows once the output goes on.
    tmux.keys("C-s");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tmux.keys("C-c");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tmux.keys("C-q");
    ASSERT_TRUE(tmux.shows(key_prompt));
    const Rows rows = tmux.screen();
    const auto prompt = std::find(rows.begin(), rows.end(), key_prompt);
    ASSERT_NE(prompt, rows.begin());
    EXPECT_TRUE((prompt - 1)->ends_with(".*Unterbrochen*")) << join(rows);
    ASSERT_TRUE(tmux.answer(key_prompt, "Enter"));
    EXPECT_TRUE(tmux.shows("rc=130"));
    const std::size_t written = dir.read("zoprant.out").size();
    EXPECT_LT(written, big.size());
    EXPECT_EQ(dir.read("zoprant.out"), big.substr(0, written));
}

}  // namespace
