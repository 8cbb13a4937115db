/*
 * Drives a shell in a private tmux server, with one tmux client process per action, started
 * through popen. Every action after the check for tmux goes through tmux(), which names the server
 * by its socket, so all of them meet the same pane. Keys go in with send-keys; the screen comes
 * back as text that is cut into rows, and the waits and assertions poll those rows until a
 * deadline. The height kept in the object follows each successful resize, because the check of the
 * scroll region is measured against it.
 */
#include "tmux.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace testing_support {
namespace {

// A single quote cannot stand inside single quotes, so each one closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'. An empty string becomes '', still one
// argument.
std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// `status` gets the wait status of pclose, not a plain exit code; 0 means a normal exit with 0.
// Where popen fails it stays untouched, so a caller must start it at a failing value.
std::string run_capture(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int rc = pclose(pipe);
    if (status != nullptr) *status = rc;
    return out;
}

// A final newline adds no row, but empty lines between others stay: "$ \n\nb\n" gives "$", "" and
// "b".
std::vector<std::string> rows_of(const std::string& text) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string row = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        rows.push_back(row);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return rows;
}

}  // namespace

Tmux::Tmux(int width, int height, const std::string& dir, const std::string& path_dir, const std::string& link,
           const std::string& shell_command)
    : socket_(socket_dir_.file("tmux")), height_(height) {
    int status = -1;
    run_capture("command -v tmux >/dev/null 2>&1", &status);
    if (status != 0) return;
    // The shell and less keep no history: bash writes its file when the
    // server's hang-up reaches it, which may be while the session's folder
    // is being removed, and would leave the folder behind. HOME is that
    // folder all the same, for anything else a program keeps there.
    std::string shell = "env -i PATH=" + path_dir + ":/usr/bin:/bin HOME=" + shell_quoted(socket_dir_.path()) +
                        " HISTFILE= LESSHISTFILE=- TERM=xterm PS1='$ ' ";
    // The link stands after env's assignments and before the shell's command line, so it runs in
    // the same bare environment and gets that command line as its arguments.
    if (!link.empty()) shell += link + " ";
    shell += shell_command;
    // The folder inside `shell` is already quoted; this second quoting makes the whole command one
    // argument for tmux, and the shell that tmux starts undoes the inner one.
    tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " -c " + shell_quoted(dir) +
         " " + shell_quoted(shell));
    // A status line would take a row from the pane, and given_back() counts on the full height.
    tmux("set-option -g status off");
    // The prompt "$ " has lost its trailing blank in rows_of.
    started_ = wait_for([](const std::vector<std::string>& rows) { return !rows.empty() && rows[0] == "$"; }, 10);
    pane_pid_ = std::atoi(pane("#{pane_pid}").c_str());
}

namespace {

// Gone, or a zombie no one has reaped yet: it writes nothing more.
bool ended(int pid) {
    if (kill(pid, 0) != 0) return true;
    // The state letter follows the command name, which stands in parentheses and may hold a ')'
    // itself, hence the search from the end: in "42 (sh) Z" the last ')' is at 6 and the state at
    // 8.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

Tmux::~Tmux() {
    tmux("kill-server");
    // The pane's program ends on the server's hang-up, after kill-server has
    // returned: the session's folder goes only once it has ended.
    if (pane_pid_ <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // An exception leaving a destructor would terminate the test process.
    try {
        while (!ended(pane_pid_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } catch (const std::exception&) {
        // Its /proc entry went between the two looks: it has ended.
    }
}

// `args` reaches the shell as it stands, so callers quote free text. Errors are dropped: a failed
// command looks like empty output.
std::string Tmux::tmux(const std::string& args) {
    return run_capture("tmux -S " + shell_quoted(socket_) + " -f /dev/null " + args + " 2>/dev/null");
}

void Tmux::type_line(const std::string& line) {
    type(line);
    tmux("send-keys -t 0 Enter");
}

// With -l tmux takes the text as characters; without it a text such as "Enter" would be pressed as
// a key.
void Tmux::type(const std::string& text) { tmux("send-keys -t 0 -l " + shell_quoted(text)); }

void Tmux::keys(const std::string& key_names) { tmux("send-keys -t 0 " + key_names); }

bool Tmux::resize(int width, int height) {
    tmux("resize-window -t 0 -x " + std::to_string(width) + " -y " + std::to_string(height));
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pane("#{pane_width}x#{pane_height}") != size) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    height_ = height;
    return true;
}

std::vector<std::string> Tmux::screen() { return rows_of(tmux("capture-pane -p -t 0")); }

std::vector<std::string> Tmux::history_and_screen() { return rows_of(tmux("capture-pane -p -S - -t 0")); }

// Unquoted, the leading # of a format would start a shell comment.
std::string Tmux::pane(const std::string& format) {
    std::string value = tmux("display-message -p -t 0 " + shell_quoted(format));
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

bool Tmux::wait_for(const std::function<bool(const std::vector<std::string>&)>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done(screen())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool Tmux::wait_for_text(const std::string& text, double seconds) {
    return wait_for(
        [&](const std::vector<std::string>& rows) {
            for (const auto& row : rows)
                if (row.find(text) != std::string::npos) return true;
            return false;
        },
        seconds);
}

::testing::AssertionResult Tmux::shows(const std::string& text, double seconds) {
    if (wait_for_text(text, seconds)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no row shows \"" << text << "\"\n" << shown();
}

::testing::AssertionResult Tmux::run(const std::string& line, const std::string& text, double seconds) {
    // Text already on the screen, the echo of `line` included, satisfies the wait at once, so
    // `text` should be something only the run prints.
    type_line(line);
    return shows(text, seconds);
}

::testing::AssertionResult Tmux::answer(const std::string& question, const std::string& key_names) {
    if (::testing::AssertionResult seen = shows(question); !seen) return seen;
    past_the_pause();
    keys(key_names);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Tmux::given_back() {
    // Scroll region rows count from 0: a pane of 24 rows must give "1 1 0 23".
    const std::string state = pane("#{cursor_flag} #{wrap_flag} #{scroll_region_upper} #{scroll_region_lower}");
    const std::string whole = "1 1 0 " + std::to_string(height_ - 1);
    if (state == whole) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cursor, wrap and scroll region are \"" << state << "\", not \"" << whole
                                         << "\"\n" << shown();
}

std::string Tmux::shown() { return join(screen()); }

std::string join(const std::vector<std::string>& rows) {
    std::string s;
    for (const auto& row : rows) s += "|" + row + "\n";
    return s;
}

void past_the_pause() { std::this_thread::sleep_for(std::chrono::milliseconds(600)); }

std::string slow_link_command(int delay_ms, Answers answers) {
    const char* mute = answers == Answers::none              ? " --mute-all-questions"
                       : answers == Answers::attributes_only ? " --mute-cursor-question"
                                                             : "";
    return shell_quoted(ZOPRANT_SLOW_LINK_BINARY) + " " + std::to_string(delay_ms) + mute;
}

}  // namespace testing_support
