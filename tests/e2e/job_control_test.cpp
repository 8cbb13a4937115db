// The terminal and the shell are left as they were found, under a real
// terminal (tmux): the settings (`stty -g`) and the pane's cursor, wrap and
// scroll region compared before and after a pipe into a pager, a stop and a
// continue in the foreground or the background, a quit at the key prompt,
// input typed ahead, and a terminal of two rows. Under bash's job control:
// a terminal resized while the run is stopped, and a write from the
// background under `stty tostop`, at the key prompt and while the run draws;
// a stop before the run has drawn anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/letters.hpp"
#include "support/processes.hpp"
#include "support/scratch.hpp"
#include "support/terminal.hpp"
#include "support/wait.hpp"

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
    wait_until([&] { return dir.exists(name); }, 10, std::chrono::milliseconds(10));
    TerminalState s;
    if (dir.exists(name)) s.settings = dir.read(name);
    s.pane = tmux.pane("cursor #{cursor_flag}, wrap #{wrap_flag}, scroll region #{scroll_region_upper}-#{scroll_region_lower}");
    return s;
}

std::ostream& operator<<(std::ostream& out, const TerminalState& s) { return out << s.settings << " " << s.pane; }

// The run in `dir` is stopped within `seconds`.
bool run_stops(const ScratchDir& dir, double seconds) {
    return wait_until([&] { return process_state(run_in(dir)) == 'T'; }, seconds, std::chrono::milliseconds(5));
}

// Starts `zoprant brief.txt` on a letter of warning lines and stops it with
// Ctrl+Z while it draws them: Ctrl+Z and Ctrl+Q go together while its
// output is held. Returns the letter's line count (five pairs a line), 0
// where the run could not be held or did not stop.
int stop_while_drawing(Tmux& tmux, const ScratchDir& dir) {
    const int lines = hold_while_drawing(tmux, dir, "zoprant brief.txt");
    if (lines == 0) return 0;
    tmux.keys("C-z C-q");
    return tmux.wait_for_text("Stopped", 60) ? lines : 0;
}

// The rows of `rows` that hold something, from the last that is `from` on,
// without the shell's notes on its jobs ("[1]+ ..."): where bash puts the
// note of a job that stopped in the background depends on when it stopped.
Rows shown_from(const Rows& rows, const std::string& from) {
    const auto start = std::find(rows.rbegin(), rows.rend(), from);
    Rows shown;
    for (auto row = start == rows.rend() ? rows.begin() : std::prev(start.base()); row != rows.end(); ++row)
        if (!row->empty() && !row->starts_with("[1]+")) shown.push_back(*row);
    return shown;
}

// The screen after a run that was stopped while it drew went on after `fg`
// and ended: below the shell's last line (bash's echo of the job, when it
// is still on the screen) only whole warning lines (the first may be the
// rest of the line that the stop cut), the two summary lines, `rc_line` and
// the shell's prompt, nothing after it.
::testing::AssertionResult went_on_cleanly(const Rows& rows, int lines, const std::string& rc_line) {
    const std::string warning = std::string(warning_text) + " 226  128";
    const Rows tail{std::to_string(lines * 5) + " Zeichen umgewandelt.", "Zeilen&: " + std::to_string(lines * 5),
                    rc_line, "$"};
    auto last = rows.end();
    while (last != rows.begin() && std::prev(last)->empty()) --last;
    const auto job = std::find(rows.rbegin(), rows.rend(), "zoprant brief.txt");
    const auto first = job == rows.rend() ? rows.begin() : job.base();
    const auto tail_rows = static_cast<std::ptrdiff_t>(tail.size());
    bool clean = last - first > tail_rows && Rows(last - tail_rows, last) == tail;
    for (auto row = first; clean && row < last - tail_rows; ++row)
        clean = *row == warning || (row == first && !row->empty() && warning.ends_with(*row));
    if (clean) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the run did not go on cleanly below the shell's line\n" << join(rows);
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
        // Keys typed before the pager is gone would be the pager's, and
        // those typed before the prompt shows stand before it.
        ASSERT_TRUE(wait_until([&] { return process_in(dir, "less") == 0 && has_row(tmux.screen(), "$"); }, 10))
            << "q did not quit the pager\n" << tmux.shown();
        tmux.type_line("echo quit-" + std::to_string(i));
        ASSERT_TRUE(tmux.wait_for([&](const Rows& rows) { return has_row(rows, "quit-" + std::to_string(i)); }))
            << "the shell did not run the line as typed\n" << tmux.shown();
    }
    EXPECT_EQ(state(tmux, dir, "after"), before);
    EXPECT_TRUE(tmux.run("echo typed-and-seen", "$ echo typed-and-seen")) << "the echo is off";
}

TEST(LeftAsFound, AStopAndAContinueInTheForeground) {
    ScratchDir dir;
    START_TMUX(tmux, 80, 25, dir);
    const TerminalState before = state(tmux, dir, "before");
    const int lines = stop_while_drawing(tmux, dir);
    ASSERT_NE(lines, 0) << "every run ended before the hold took effect\n" << tmux.shown();
    const std::string count_line = "Zeilen&: " + std::to_string(lines * 5);
    const std::string converted_line = std::to_string(lines * 5) + " Zeichen umgewandelt.";
    EXPECT_EQ(state(tmux, dir, "stopped"), before) << "the stopped job left the terminal changed";

    ASSERT_TRUE(tmux.run("clear; fg", count_line, 180));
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

// What happens to a stopped run before its `fg`.
struct WhileStopped {
    const char* name;
    bool grown = false;        // the terminal grown to 120x40
    bool tostop = false;       // `stty tostop`, then `bg`: the run's next write stops it
    const char* typed_ahead = "";  // typed behind the `fg` line: a key at the key prompt
};

constexpr WhileStopped while_stopped[] = {
    {"grown", true},
    {"grown, a key typed ahead, so the cursor cannot be asked", true, false, "x"},
    {"a write from the background under tostop", false, true},
};

// The steps between the stop and the `fg`, as the case says; then the `fg`.
::testing::AssertionResult resume(Tmux& tmux, const ScratchDir& dir, const WhileStopped& c) {
    if (c.grown && !tmux.resize(120, 40)) return ::testing::AssertionFailure() << "tmux did not resize";
    if (c.tostop) {
        tmux.type_line("bg");
        // As Ctrl+Z stops it: the job stops, it does not spin in its write.
        if (!run_stops(dir, 10))
            return ::testing::AssertionFailure() << "the write from the background did not stop the run\n"
                                                 << tmux.shown();
        tmux.type_line("jobs");
        const bool listed_stopped = tmux.wait_for([](const Rows& rows) {
            const auto jobs = std::find(rows.rbegin(), rows.rend(), "$ jobs");
            return jobs != rows.rend() && jobs != rows.rbegin() &&
                   std::prev(jobs)->find("Stopped") != std::string::npos;
        });
        if (!listed_stopped) return ::testing::AssertionFailure() << "jobs does not list it stopped\n" << tmux.shown();
    }
    tmux.type(std::string("fg; echo rc=$?\r") + c.typed_ahead);
    return ::testing::AssertionSuccess();
}

// The shell's rows that a case adds after the stop, but for its notes on the job.
Rows shell_rows(const WhileStopped& c, const std::string& job) {
    Rows rows;
    if (c.tostop) rows.insert(rows.end(), {"$ bg", "$ jobs"});
    rows.insert(rows.end(), {"$ fg; echo rc=$?", job});
    return rows;
}

// A stop at the key prompt: after `fg` the prompt waits again (where no key
// was typed ahead) on a screen set up for the terminal's size then, and its
// line end goes below the shell's last line: nothing the run or the shell
// wrote before is written over.
TEST(JobControl, AStopAtTheKeyPromptGoesOnBelowTheShellsLastLine) {
    for (const WhileStopped& c : while_stopped) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        START_TMUX_SHELL(tmux, 80, 25, dir, interactive_bash);
        if (c.tostop) tmux.type_line("stty tostop");
        const std::string before = state(tmux, dir, "before").settings;
        ASSERT_TRUE(tmux.run("zoprant fehlt.txt", key_prompt));
        const Rows at_prompt = shown_from(tmux.history_and_screen(), "$ zoprant fehlt.txt");
        tmux.keys("C-z");
        ASSERT_TRUE(tmux.shows("Stopped"));
        ASSERT_TRUE(resume(tmux, dir, c));
        if (*c.typed_ahead == 0 && !c.tostop) {
            const std::string text_area = "0-" + std::to_string((c.grown ? 40 : 25) - 2);
            const auto region = [&] { return tmux.pane("#{scroll_region_upper}-#{scroll_region_lower}"); };
            EXPECT_TRUE(wait_until([&] { return region() == text_area; }, 10))
                << "the key prompt waits on a text area of rows " << region() << ", not " << text_area << "\n"
                << tmux.shown();
            tmux.keys("x");
        }
        ASSERT_TRUE(tmux.shows("rc=1"));
        Rows expected = at_prompt;
        const Rows shell = shell_rows(c, "zoprant fehlt.txt");
        expected.insert(expected.end(), shell.begin(), shell.end());
        // Standard error is the terminal: the failing end says why there.
        const std::string reason = "zoprant: cannot read fehlt.txt: No such file or directory";
        expected.insert(expected.end(), {reason, "rc=1", "$"});
        const Rows all = tmux.history_and_screen();
        EXPECT_EQ(shown_from(all, "$ zoprant fehlt.txt"), expected) << join(all);
        if (*c.typed_ahead == 0) {
            // Where the cursor was asked, the line end goes right below the
            // shell's last line, not below a text area moved up.
            const auto job = std::find(all.rbegin(), all.rend(), "zoprant fehlt.txt");
            Rows after(job.base(), all.end());
            while (!after.empty() && after.back().empty()) after.pop_back();
            EXPECT_EQ(after, (Rows{"", reason, "rc=1", "$"})) << join(all);
        }
        EXPECT_EQ(state(tmux, dir, "after").settings, before);
        EXPECT_TRUE(tmux.given_back());
    }
}

// A stop while the run draws its warnings: after `fg` it goes on below the
// shell's last line on a screen set up for the size then, and ends there.
TEST(JobControl, AStopWhileTheRunDrawsGoesOnBelowTheShellsLastLine) {
    for (const WhileStopped& c : while_stopped) {
        if (*c.typed_ahead != 0) continue;  // the key prompt's case
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        START_TMUX_SHELL(tmux, 80, 25, dir, interactive_bash);
        if (c.tostop) tmux.type_line("stty tostop");
        const std::string before = state(tmux, dir, "before").settings;
        const int lines = stop_while_drawing(tmux, dir);
        ASSERT_NE(lines, 0) << "every run ended before the hold took effect\n" << tmux.shown();
        ASSERT_TRUE(resume(tmux, dir, c));
        ASSERT_TRUE(tmux.shows("rc=3", 120));
        EXPECT_TRUE(went_on_cleanly(tmux.screen(), lines, "rc=3"));
        EXPECT_EQ(state(tmux, dir, "after").settings, before);
        EXPECT_TRUE(tmux.given_back());
    }
}

// A stop before the run has drawn anything (a quiet run draws nothing until
// its end): the shell's lines move the cursor all the same, here onto the
// bottom row. After `fg` the break's notice and the key prompt go below the
// shell's last line, and the bottom row stays free.
TEST(JobControl, AStopBeforeTheRunDrawsGoesOnBelowTheShellsLastLine) {
    ScratchDir dir;
    std::string big;
    while (big.size() < 4u << 20) big += "Eine Zeile ohne Umlaute, nur um Zeit zu brauchen.\r\n";
    dir.write("gross.txt", big);
    // zoprant.bin another name of zoprant.out: the run reads and writes
    // unbatched, a system call a byte, and lasts long enough for the keys.
    ASSERT_EQ(symlink("zoprant.out", dir.file("zoprant.bin").c_str()), 0);
    START_TMUX_SHELL(tmux, 80, 25, dir, interactive_bash);
    // The run starts on row 23, above the bottom of the text area.
    tmux.type_line("clear; seq 22; zoprant gross.txt /q");
    const auto converting = [&] {
        std::error_code none;
        return run_in(dir) != 0 && std::filesystem::file_size(dir.file("zoprant.out"), none) > 0 && !none;
    };
    ASSERT_TRUE(wait_until(converting, 30)) << "the run did not start converting\n" << tmux.shown();
    tmux.keys("C-z");
    ASSERT_TRUE(tmux.shows("Stopped"));
    tmux.type_line("fg; echo rc=$?");
    ASSERT_TRUE(wait_until([&] { return process_state(run_in(dir)) != 'T'; }, 10)) << tmux.shown();
    ASSERT_TRUE(tmux.shows("$ fg; echo rc=$?"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the continue asks where the cursor stands
    tmux.keys("C-c");
    ASSERT_TRUE(tmux.shows(key_prompt));
    const Rows rows = tmux.screen();
    const auto job = std::find(rows.rbegin(), rows.rend(), "zoprant gross.txt /q");
    ASSERT_NE(job, rows.rend()) << join(rows);
    EXPECT_EQ(Rows(job.base(), rows.end()), (Rows{"*Unterbrochen*", key_prompt, ""})) << join(rows);
    ASSERT_TRUE(tmux.answer(key_prompt));
    EXPECT_TRUE(tmux.shows("rc=130"));
    EXPECT_TRUE(tmux.given_back());
}

}  // namespace
