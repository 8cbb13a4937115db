// The terminal and the shell are left as they were found, under a real
// terminal (tmux): the settings (`stty -g`) and the pane's cursor, wrap and
// scroll region compared before and after a pipe into a pager, a stop and a
// continue in the foreground or the background, a quit at the key prompt,
// input typed ahead, and a terminal of two rows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/letters.hpp"
#include "support/scratch.hpp"
#include "support/terminal.hpp"

namespace {

using namespace testing_support;
// The settings of the terminal as the shell has them, and the pane's state.
struct TerminalState {
    std::string settings;
    std::string pane;
    bool operator==(const TerminalState&) const = default;
};

TerminalState state(Tmux& tmux, const ScratchDir& dir, const std::string& name) {
    std::filesystem::remove(dir.file(name));
    tmux.type_line("stty -g > " + name + ".tmp && mv " + name + ".tmp " + name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!dir.exists(name) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TerminalState s;
    if (dir.exists(name)) s.settings = dir.read(name);
    s.pane = tmux.pane("cursor #{cursor_flag}, wrap #{wrap_flag}, scroll region #{scroll_region_upper}-#{scroll_region_lower}");
    return s;
}

std::ostream& operator<<(std::ostream& out, const TerminalState& s) { return out << s.settings << " " << s.pane; }

// Whether a run of the tool is still alive with `dir` as its working directory.
bool a_run_in(const ScratchDir& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path want = fs::canonical(dir.path(), ec);
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code gone;
        if (fs::read_symlink(entry.path() / "cwd", gone) != want || gone) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "zoprant") return true;
    }
    return false;
}

TEST(LeftAsFound, APipeIntoAPagerAlwaysQuitsAndKeepsTheEcho) {
    ScratchDir dir;
    prepare(dir, warning_letter_lines(3));
    START_TMUX(tmux, 80, 25, dir);
    const TerminalState before = state(tmux, dir, "before");
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(tmux.run("clear; zoprant brief.txt | less", "Zeilen&:"));
        tmux.keys("q");
        tmux.type_line("echo quit-" + std::to_string(i));
        ASSERT_TRUE(tmux.wait_for([&](const Rows& rows) { return has_row(rows, "quit-" + std::to_string(i)); }))
            << "q did not quit the pager\n" << tmux.shown();
    }
    EXPECT_EQ(state(tmux, dir, "after"), before);
    EXPECT_TRUE(tmux.run("echo typed-and-seen", "$ echo typed-and-seen")) << "the echo is off";
}

TEST(LeftAsFound, AStopAndAContinueInTheForeground) {
    ScratchDir dir;
    START_TMUX(tmux, 80, 25, dir);
    const TerminalState before = state(tmux, dir, "before");
    // Output held by flow control: the run waits in a write when the stop
    // comes. A loaded machine may deliver the hold after a run has written
    // everything; then the same again with a longer letter.
    int lines = 30000;
    bool held = false;
    for (int attempt = 1; attempt <= 3; ++attempt, lines *= 4) {
        prepare(dir, warning_letter_lines(lines));
        const std::string mark = "attempt-" + std::to_string(attempt);
        tmux.type_line("clear; echo " + mark);
        ASSERT_TRUE(tmux.wait_for([&](const Rows& rows) { return has_row(rows, mark); }));
        ASSERT_TRUE(tmux.run("zoprant brief.txt", std::string(warning_text)));
        tmux.keys("C-s");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        held = a_run_in(dir);
        if (held) break;
        tmux.keys("C-q");
        ASSERT_TRUE(tmux.shows("Zeilen&: " + std::to_string(lines * 5), 120));
    }
    ASSERT_TRUE(held) << "every run ended before the hold took effect";
    const std::string count_line = "Zeilen&: " + std::to_string(lines * 5);
    const std::string converted_line = std::to_string(lines * 5) + " Zeichen umgewandelt.";
    tmux.keys("C-z");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tmux.keys("C-q");
    ASSERT_TRUE(tmux.shows("Stopped"));
    EXPECT_EQ(state(tmux, dir, "stopped"), before) << "the stopped job left the terminal changed";

    ASSERT_TRUE(tmux.run("clear; fg", count_line, 180));  // five pairs a line
    ASSERT_TRUE(tmux.run("echo rc=$?", "rc=3"));
    const Rows rows = tmux.screen();
    // The run goes on below what the shell wrote, and ends as a run ends.
    const auto count = std::find(rows.begin(), rows.end(), count_line);
    ASSERT_NE(count, rows.end());
    EXPECT_EQ(*(count - 1), converted_line) << join(rows);
    EXPECT_EQ(*(count - 2), std::string(warning_text) + " 226  128") << join(rows);
    EXPECT_EQ(state(tmux, dir, "after"), before);
}

TEST(LeftAsFound, AStopThenTheBackgroundThenAnErrorEnd) {
    ScratchDir dir;
    START_TMUX(tmux, 80, 25, dir);
    const TerminalState before = state(tmux, dir, "before");
    tmux.type_line("zoprant fehlt.txt");
    ASSERT_TRUE(tmux.answer(key_prompt, "C-z"));
    ASSERT_TRUE(tmux.shows("Stopped"));
    tmux.type_line("bg");
    tmux.type_line("wait; echo waited");
    // In the background it cannot wait for a key: it ends with the status of
    // its stop, and is not stopped again by a change to the terminal.
    ASSERT_TRUE(tmux.wait_for([](const Rows& rows) {
        return std::any_of(rows.begin(), rows.end(), [](const std::string& r) {
            return r.find("Done(1)") != std::string::npos || r.find("Exit 1") != std::string::npos;
        });
    })) << tmux.shown();
    for (const auto& row : tmux.screen()) EXPECT_EQ(row.find("Stopped (tty"), std::string::npos) << tmux.shown();
    EXPECT_EQ(state(tmux, dir, "after"), before);
}

TEST(LeftAsFound, AQuitAtTheKeyPromptRestoresTheTerminal) {
    ScratchDir dir;
    START_TMUX(tmux, 80, 25, dir);
    const TerminalState before = state(tmux, dir, "before");
    tmux.type_line("zoprant fehlt.txt; echo rc=$?");
    ASSERT_TRUE(tmux.answer(key_prompt, "C-\\\\"));
    ASSERT_TRUE(tmux.shows("rc=131"));
    EXPECT_EQ(state(tmux, dir, "after"), before);
}

TEST(LeftAsFound, InputTypedAheadIsStillThereForTheShell) {
    ScratchDir dir;
    prepare(dir, warning_letter_lines(3));
    START_TMUX(tmux, 80, 25, dir);
    const TerminalState before = state(tmux, dir, "before");
    // The next line is half typed while the run starts, then finished.
    tmux.type_line("zoprant brief.txt\recho typed-ahead");
    // Its output stands on a row of its own, or after the prompt when the
    // line was echoed before the prompt came.
    ASSERT_TRUE(tmux.wait_for([](const Rows& rows) { return has_row(rows, "typed-ahead") || has_row(rows, "$ typed-ahead"); }))
        << "the typed-ahead line was lost\n" << tmux.shown();
    EXPECT_TRUE(tmux.shows("Zeilen&: 15"));
    EXPECT_EQ(state(tmux, dir, "after"), before);
}

TEST(LeftAsFound, ATerminalOfTwoRowsGetsTheGlyphStream) {
    ScratchDir dir;
    prepare(dir, warning_letter_lines(3));
    START_TMUX(tmux, 80, 2, dir);
    const TerminalState before = state(tmux, dir, "before");
    ASSERT_TRUE(tmux.run("zoprant brief.txt > /dev/null; zoprant brief.txt; echo rc=$?", "rc=3"));
    EXPECT_EQ(state(tmux, dir, "after"), before);
}

}  // namespace
