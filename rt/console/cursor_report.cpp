#include "rt/console/cursor_report.hpp"

#include <poll.h>
#include <termios.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "rt/base/signals.hpp"
#include "rt/console/terminal_modes.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace rt {

bool late_report_watched = false;

namespace {

// The question whose answer has not come, or whose modes are still held.
// Process-wide: the keyboard poll, the key prompt, a stop and the end of the
// run all come to it, and a run asks one question at a time.
struct OpenQuestion {
    int fd = -1;            // the terminal's input; -1 while no question is open
    bool close_fd = false;  // opened for the question (/dev/tty)
    bool awaited = false;   // its answer has not come
    std::int64_t due_ns = 0;  // the question's moment plus the bound (monotonic_ns)
    ModeChange quiet;       // line mode and echo off from the question on
    ReportScanner scanner;
    std::string typed;      // keys read meanwhile, for the terminal's input
};
OpenQuestion open_question;

bool input_pending(int fd) {
    int queued = 0;
    if (sys.input_queued(fd, &queued) == 0 && queued > 0) return true;
    struct pollfd p {fd, POLLIN, 0};
    return sys.poll(&p, 1, 0) > 0;
}

// One byte the terminal has ready, without waiting whatever its read
// settings (the key prompt's make a read wait).
bool ready_byte(int fd, char& byte) {
    struct pollfd p {fd, POLLIN, 0};
    if (sys.poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return false;
    return sys.read(fd, &byte, 1) == 1;
}

void take(OpenQuestion& q, char byte) {
    if (q.scanner.take(byte, q.typed)) q.awaited = false;
}

// Reads until the answer is in or `until_ns`, one byte at a time: nothing past
// the answer's R is taken here, so what was typed after it stays where it is
// (unless keys came before it: end_watch).
void wait_for_answer(OpenQuestion& q, std::int64_t until_ns) {
    while (q.awaited && !signal_pending(SIGTERM) && !signal_pending(SIGHUP)) {
        const std::int64_t left_ns = until_ns - monotonic_ns();
        if (left_ns <= 0) break;
        // Whole milliseconds, rounded up: a wait never ends before its time.
        struct pollfd p {q.fd, POLLIN, 0};
        const int ready = sys.poll(&p, 1, static_cast<int>((left_ns + 999'999) / 1'000'000));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & POLLIN) == 0) break;  // the time is up, or the terminal went away
        char byte = 0;
        const ssize_t n = sys.read(q.fd, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        take(q, byte);
    }
}

// The answer is in or no longer due: the line mode comes back, then the
// keys typed meanwhile go back into the input, in line mode and without
// echo, as they would have stood there had nobody read them. They go in
// behind what the input holds now, so what came after the answer is taken
// too where keys came before it, and all go back in their order. Where the
// kernel refuses (legacy TIOCSTI switched off) they are lost: there is no
// other way back into the shell's input.
void end_watch(OpenQuestion& q) {
    q.awaited = false;
    q.scanner.give_up(q.typed);
    late_report_watched = false;
    const bool here = !q.typed.empty() && foreground_terminal(q.fd);
    char byte = 0;
    if (here)
        while (ready_byte(q.fd, byte)) q.typed += byte;
    q.quiet.give_back(ICANON);
    if (here) {
        for (const char key : q.typed)
            if (sys.insert_input(q.fd, &key) != 0) break;
    }
    q.typed.clear();
}

// The question ends: its modes come back (the line mode first where keys go
// back into the input), and a terminal opened for it is closed.
void close_question(OpenQuestion& q) {
    q.scanner.give_up(q.typed);
    if (!q.typed.empty()) end_watch(q);
    q.awaited = false;
    late_report_watched = false;
    q.quiet.undo();
    if (q.close_fd) sys.close(q.fd);
    q.fd = -1;
    q.close_fd = false;
}

}  // namespace

void ReportScanner::give_up(std::string& others) {
    others += held_;
    reset();
}

void ReportScanner::reset() {
    held_.clear();
    part_ = Part::escape;
    digits_ = 0;
    numbers_[0] = numbers_[1] = 0;
}

bool ReportScanner::take(char byte, std::string& others) {
    if (held_.empty()) {
        if (byte == '\x1b') {
            held_ += byte;
        } else {
            others += byte;
        }
        return false;
    }
    bool fits = false;
    if (part_ == Part::escape) {
        fits = byte == '[';
        if (fits) part_ = Part::row;
    } else {
        int& number = numbers_[part_ == Part::row ? 0 : 1];
        if (byte >= '0' && byte <= '9' && digits_ < 4) {
            number = number * 10 + (byte - '0');
            ++digits_;
            fits = true;
        } else if (part_ == Part::row && byte == ';' && digits_ > 0) {
            part_ = Part::col;
            digits_ = 0;
            fits = true;
        } else if (part_ == Part::col && byte == 'R' && digits_ > 0 && numbers_[0] > 0 && numbers_[1] > 0) {
            position_ = CursorPosition{numbers_[0], numbers_[1]};
            reset();
            return true;
        }
    }
    if (fits) {
        held_ += byte;
        return false;
    }
    // What was held is no report; this byte may start one.
    give_up(others);
    return take(byte, others);
}

std::optional<CursorPosition> parse_cursor_reply(std::string_view reply) {
    ReportScanner scanner;
    std::string others;
    for (const char byte : reply)
        if (scanner.take(byte, others)) return scanner.position();
    return std::nullopt;
}

std::optional<CursorPosition> ask_cursor(int out_fd, int in_fd, bool close_after, std::chrono::milliseconds timeout) {
    OpenQuestion& q = open_question;
    // Typed-ahead input is the shell's: neither read with the answer nor
    // lost. It is looked for once the terminal is out of line mode, where a
    // line that is only half typed counts too.
    if (q.fd >= 0 || !q.quiet.apply(in_fd, ICANON | ECHO, true, 0, 0)) {
        if (close_after) sys.close(in_fd);
        return std::nullopt;
    }
    q.fd = in_fd;
    q.close_fd = close_after;
    if (input_pending(in_fd) ||
        write_fully(out_fd, "\x1b[6n", 4, WriteOptions{GiveWay::console, true}).written != 4) {
        close_question(q);
        return std::nullopt;
    }
    const std::int64_t asked_ns = monotonic_ns();
    q.awaited = true;
    q.due_ns = asked_ns + std::chrono::nanoseconds(report_bound).count();
    wait_for_answer(q, asked_ns + std::chrono::nanoseconds(timeout).count());
    if (!q.awaited) {
        const CursorPosition position = q.scanner.position();
        close_question(q);
        return position;
    }
    // No answer in time: the question stays open, and the run watches for
    // its answer from here on.
    late_report_watched = true;
    return std::nullopt;
}

void take_late_report() {
    OpenQuestion& q = open_question;
    if (!late_report_watched || q.fd < 0) return;
    // In the background a read would stop the job: a stop or the end sees to it.
    if (!foreground_terminal(q.fd)) return;
    char byte = 0;
    while (q.awaited && ready_byte(q.fd, byte)) take(q, byte);
    if (!q.awaited || monotonic_ns() >= q.due_ns) end_watch(q);
}

void settle_late_report() {
    OpenQuestion& q = open_question;
    if (q.fd < 0) return;
    if (q.awaited && foreground_terminal(q.fd)) wait_for_answer(q, q.due_ns);
    close_question(q);
}

void drop_typed_keys() {
    OpenQuestion& q = open_question;
    if (q.fd < 0) return;
    char byte = 0;
    if (q.awaited && foreground_terminal(q.fd))
        while (q.awaited && ready_byte(q.fd, byte)) take(q, byte);
    q.typed.clear();
}

std::string without_late_report(std::string_view bytes) {
    OpenQuestion& q = open_question;
    std::string key;
    if (q.awaited && monotonic_ns() >= q.due_ns) {
        q.awaited = false;
        q.scanner.give_up(key);
    }
    for (const char byte : bytes) {
        if (!q.awaited) {
            key += byte;
        } else if (q.scanner.take(byte, key)) {
            q.awaited = false;
        }
    }
    return key;
}

std::string held_report_start() {
    std::string key;
    open_question.scanner.give_up(key);
    return key;
}

}  // namespace rt
