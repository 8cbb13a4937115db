#include "tmux.hpp"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

namespace testing_support {
namespace {

std::string quoted(const std::string& s) {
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

}  // namespace

Tmux::Tmux(int width, int height, const std::string& dir, const std::string& path_dir)
    : socket_("zoprant-test-" + std::to_string(getpid()) + "-" + std::to_string(std::rand())) {
    int status = -1;
    run_capture("command -v tmux >/dev/null 2>&1", &status);
    if (status != 0) return;
    const std::string shell = "env -i PATH=" + path_dir + ":/usr/bin:/bin HOME=/tmp TERM=xterm PS1='$ ' sh";
    tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " -c " + quoted(dir) +
         " " + quoted(shell));
    tmux("set-option -g status off");
    started_ = wait_for([](const std::vector<std::string>& rows) { return !rows.empty() && rows[0] == "$"; }, 5);
}

Tmux::~Tmux() { tmux("kill-server"); }

std::string Tmux::tmux(const std::string& args) {
    return run_capture("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null");
}

void Tmux::type_line(const std::string& line) {
    tmux("send-keys -t 0 -l " + quoted(line));
    tmux("send-keys -t 0 Enter");
}

void Tmux::keys(const std::string& key_names) { tmux("send-keys -t 0 " + key_names); }

std::vector<std::string> Tmux::screen() {
    const std::string text = tmux("capture-pane -p -t 0");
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

std::string Tmux::pane(const std::string& format) {
    std::string value = tmux("display-message -p -t 0 " + quoted(format));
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

}  // namespace testing_support
