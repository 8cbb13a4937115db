// A slow terminal link for the terminal tests, as a distant or a satellite
// connection would be: runs a command on a pseudo-terminal of its own and
// forwards between its own terminal and that one, each direction with a
// delay (every chunk goes on `delay_ms` after it was read, in its order).
//
//   zoprant_slow_link DELAY_MS [--mute-cursor-question | --mute-all-questions] COMMAND [ARG...]
//
// With --mute-cursor-question the cursor position question (ESC [ 6 n)
// never reaches the terminal: a terminal that answers only the device
// attributes. With --mute-all-questions the attributes question (ESC [ c)
// does not either: a terminal that never answers. The exit status is the
// command's.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Takes the muted questions out of the bytes to the terminal; a start of
// one at the end of a chunk waits for the next one.
class Muter {
public:
    explicit Muter(bool all) : all_(all) {}
    std::string pass(std::string_view bytes) {
        static constexpr std::string_view cursor = "\x1b[6n";
        static constexpr std::string_view attributes = "\x1b[c";
        std::string out;
        for (const char byte : bytes) {
            held_ += byte;
            const bool starts_cursor = cursor.starts_with(held_);
            const bool starts_attributes = all_ && attributes.starts_with(held_);
            if (starts_cursor || starts_attributes) {
                if (held_ == cursor || (all_ && held_ == attributes)) held_.clear();
                continue;
            }
            // Each question starts with its only ESC: what is held cannot
            // start one, except for a last byte that is ESC.
            if (byte == '\x1b') {
                out.append(held_, 0, held_.size() - 1);
                held_ = "\x1b";
            } else {
                out += held_;
                held_.clear();
            }
        }
        return out;
    }

private:
    bool all_;
    std::string held_;
};

void send_due(std::deque<Chunk>& chunks, int fd, Clock::time_point now) {
    while (!chunks.empty() && chunks.front().due <= now) {
        write_all(fd, chunks.front().bytes);
        chunks.pop_front();
    }
}

int poll_timeout(const std::deque<Chunk>& a, const std::deque<Chunk>& b, Clock::time_point now) {
    Clock::time_point next = Clock::time_point::max();
    if (!a.empty()) next = std::min(next, a.front().due);
    if (!b.empty()) next = std::min(next, b.front().due);
    if (next == Clock::time_point::max()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DELAY_MS [--mute-cursor-question | --mute-all-questions] COMMAND [ARG...]\n",
                     argv[0]);
        return 2;
    }
    const std::chrono::milliseconds delay{std::atoi(argv[1])};
    int first = 2;
    const bool mute_all = std::strcmp(argv[first], "--mute-all-questions") == 0;
    const bool mute = mute_all || std::strcmp(argv[first], "--mute-cursor-question") == 0;
    if (mute) ++first;
    if (first >= argc) return 2;

    struct termios outer {};
    struct winsize size {};
    const bool on_terminal = tcgetattr(STDIN_FILENO, &outer) == 0;
    ioctl(STDIN_FILENO, TIOCGWINSZ, &size);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, on_terminal ? &outer : nullptr, &size);
    if (child < 0) return 127;
    if (child == 0) {
        execvp(argv[first], argv + first);
        _exit(127);
    }
    if (on_terminal) {
        // Every byte as it comes, in both directions: the keys act on the
        // inner terminal (its interrupt key, its line mode), not on this one.
        struct termios raw = outer;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }

    std::deque<Chunk> to_program;
    std::deque<Chunk> to_terminal;
    Muter muter(mute_all);
    bool program_open = true;
    std::array<char, 4096> buffer{};
    while (program_open || !to_terminal.empty()) {
        const Clock::time_point now = Clock::now();
        send_due(to_program, master, now);
        send_due(to_terminal, STDOUT_FILENO, now);
        struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {program_open ? master : -1, POLLIN, 0}};
        const int ready = poll(fds, 2, poll_timeout(to_program, to_terminal, now));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        const Clock::time_point read_at = Clock::now();
        if (fds[0].revents != 0) {
            const ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
            if (n <= 0) break;  // the terminal went away
            to_program.push_back({read_at + delay, std::string(buffer.data(), static_cast<std::size_t>(n))});
        }
        if (fds[1].revents != 0) {
            const ssize_t n = read(master, buffer.data(), buffer.size());
            if (n <= 0) {
                program_open = false;  // the program's side closed (EIO)
                continue;
            }
            std::string bytes(buffer.data(), static_cast<std::size_t>(n));
            if (mute) bytes = muter.pass(bytes);
            to_terminal.push_back({read_at + delay, std::move(bytes)});
        }
    }
    if (on_terminal) tcsetattr(STDIN_FILENO, TCSANOW, &outer);
    close(master);
    kill(child, SIGHUP);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
