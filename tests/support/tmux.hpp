// A real terminal for a test: a tmux server of the test's own, one window
// of a chosen size running a shell in a chosen directory (a plain `sh`, or
// the shell a test names), directly or behind a link of its own (a slow link).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/scratch.hpp"

namespace testing_support {

class Tmux {
public:
    // `path_dir` comes first on the shell's PATH. `link`, when given, is a
    // command that runs the shell behind it (slow_link_command). `shell` is
    // the shell's command line; its prompt is "$ ".
    Tmux(int width, int height, const std::string& dir, const std::string& path_dir, const std::string& link = "",
         const std::string& shell = "sh");
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    ~Tmux();

    // False where tmux is missing or will not start; the test then skips.
    bool started() const { return started_; }

    // Types `line` and Enter at the shell.
    void type_line(const std::string& line);
    // Types `text` as it stands ("\r" is Enter).
    void type(const std::string& text);
    // Sends tmux key names ("x", "C-c", "Enter").
    void keys(const std::string& key_names);
    // Gives the window a new size, as a user who drags its corner does (the
    // foreground job gets SIGWINCH); true once the pane has it.
    bool resize(int width, int height);

    // The screen, one string per row (UTF-8, trailing blanks removed).
    std::vector<std::string> screen();
    // The rows scrolled off the top (the pane's history), then the screen.
    std::vector<std::string> history_and_screen();
    // A tmux format value of the pane, e.g. "#{cursor_flag}".
    std::string pane(const std::string& format);

    // Waits up to `seconds` until `done(screen())` holds.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done, double seconds = 10);
    // Waits until some row contains `text`.
    bool wait_for_text(const std::string& text, double seconds = 10);

    // The steps the terminal tests repeat, each an assertion whose failure
    // shows the screen:
    // some row contains `text` within `seconds`;
    ::testing::AssertionResult shows(const std::string& text, double seconds = 10);
    // `line` typed at the shell, then some row contains `text`;
    ::testing::AssertionResult run(const std::string& line, const std::string& text, double seconds = 10);
    // `question` shown, its short pause let pass (a key pressed at once is
    // discarded, as a user's would be), then `key_names` pressed;
    ::testing::AssertionResult answer(const std::string& question, const std::string& key_names = "x");
    // the terminal as a run must give it back: the cursor shown, autowrap
    // on, the scroll region the whole screen.
    ::testing::AssertionResult given_back();
    // The screen, one row a line, for a failure message.
    std::string shown();

private:
    std::string tmux(const std::string& args);
    // The server's socket lies in a directory of the test's own, removed
    // with it: nothing is left in the system's tmux directory.
    ScratchDir socket_dir_;
    std::string socket_;
    int height_;
    int pane_pid_ = 0;
    bool started_ = false;
};

// Rows, one a line, for a failure message.
std::string join(const std::vector<std::string>& rows);

// The key prompt discards what was typed during its short pause: a key
// pressed at once would be lost, as a user's would.
void past_the_pause();

// Which of the terminal's answers a link keeps from the program.
enum class Answers {
    all,
    attributes_only,  // the cursor question never reaches the terminal
    none,             // neither question does: a terminal that never answers
};

// The command that puts a shell behind a link delaying each direction by
// `delay_ms`, whose terminal gives `answers`.
std::string slow_link_command(int delay_ms, Answers answers = Answers::all);

}  // namespace testing_support
