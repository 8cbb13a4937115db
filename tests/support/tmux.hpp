// A real terminal for a test: a tmux server of the test's own, one window
// of a chosen size running a plain shell in a chosen directory.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

class Tmux {
public:
    // `path_dir` comes first on the shell's PATH.
    Tmux(int width, int height, const std::string& dir, const std::string& path_dir);
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    ~Tmux();

    // False where tmux is missing or will not start; the test then skips.
    bool started() const { return started_; }

    // Types `line` and Enter at the shell.
    void type_line(const std::string& line);
    // Sends tmux key names ("x", "C-c", "Enter").
    void keys(const std::string& key_names);

    // The screen, one string per row (UTF-8, trailing blanks removed).
    std::vector<std::string> screen();
    // A tmux format value of the pane, e.g. "#{cursor_flag}".
    std::string pane(const std::string& format);

    // Waits up to `seconds` until `done(screen())` holds.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done, double seconds = 10);
    // Waits until some row contains `text`.
    bool wait_for_text(const std::string& text, double seconds = 10);

private:
    std::string tmux(const std::string& args);
    std::string socket_;
    bool started_ = false;
};

}  // namespace testing_support
