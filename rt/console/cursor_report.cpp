#include "rt/console/cursor_report.hpp"

#include <poll.h>
#include <termios.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>

#include "rt/base/signals.hpp"
#include "rt/console/terminal_modes.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace rt {
namespace {

// The question whose answers have not all come, or whose modes are still
// held. Process-wide, and the console layer's only such state: the keyboard
// poll, the key prompt, a stop and the end of the run all come to it, and a
// run asks one question at a time.
struct OpenQuestion {
    int fd = -1;              // the terminal's input; -1 while no question is open
    bool close_fd = false;    // opened for the question (/dev/tty)
    bool watched = false;     // answers are due after the short wait: the keyboard poll takes them
    bool cursor_due = false;  // the cursor's answer has not come, and may still
    bool cursor_in = false;   // it came: the position is the scanner's
    bool end_due = false;     // the attributes' answer, the end of the answers, has not come
    // The question's moment plus the bound, or the last answer byte's plus
    // the bound where that is later (monotonic_ns).
    std::int64_t due_ns = 0;
    ModeChange quiet;         // line mode and echo off from the question on
    ReportScanner scanner;
    std::string typed;        // keys read meanwhile, for the terminal's input
};
OpenQuestion open_question;

bool input_pending(int fd) {
    int queued = 0;
    if (sys.input_queued(fd, &queued) == 0 && queued > 0) return true;
    struct pollfd p {fd, POLLIN, 0};
    return sys.poll(&p, 1, 0) > 0;
}

// The kernel checks whether it lets this process put keys into the
// terminal's input before it reads the key: asked with no key at all, it
// answers EFAULT where it would, EIO (legacy TIOCSTI off) or EPERM where not.
bool keys_can_go_back(int fd) { return sys.insert_input(fd, nullptr) != 0 && errno == EFAULT; }

// One byte the terminal has ready, without waiting whatever its read
// settings (the key prompt's make a read wait).
bool ready_byte(int fd, char& byte) {
    struct pollfd p {fd, POLLIN, 0};
    if (sys.poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return false;
    return sys.read(fd, &byte, 1) == 1;
}

// Takes one byte from the terminal while the answers are due; the bytes
// that are no answer's go to `others`. A terminal that has begun to answer
// sends the rest (the attributes' answer ends every answer), so each byte
// of an answer under way, a held start too, moves the bound on: an answer
// that a link cut in two is taken whole, however late its rest.
void take(OpenQuestion& q, char byte, std::string& others) {
    switch (q.scanner.take(byte, others)) {
    case Report::cursor:
        q.cursor_due = false;
        q.cursor_in = true;
        break;
    case Report::attributes:
        // The end of the answers: a cursor answer not in by now never comes.
        q.cursor_due = false;
        q.end_due = false;
        return;
    case Report::none:
        if (!q.scanner.holding()) return;
        break;
    }
    q.due_ns = std::max(q.due_ns, monotonic_ns() + std::chrono::nanoseconds(report_bound).count());
}
void take(OpenQuestion& q, char byte) { take(q, byte, q.typed); }

// Reads until the end of the answers is in or the time that `until_ns`
// gives, one byte at a time: nothing past it is taken here, so what was
// typed after it stays where it is (unless keys came before it:
// end_watch). Ends at once on a signal whose role `ends` names, and with
// `on_job_signal` on a stop or a continue too.
void wait_for_answers(OpenQuestion& q, const std::function<std::int64_t()>& until_ns, RolePredicate ends,
                      bool on_job_signal) {
    while (q.end_due) {
        struct pollfd p {q.fd, POLLIN, 0};
        const Wait w = wait_ready(
            p,
            [&] {
                return arrived(ends) || (on_job_signal && job_signal_request != 0) || monotonic_ns() >= until_ns();
            },
            [&] { return std::max<std::int64_t>(0, until_ns() - monotonic_ns()); });
        if (w == Wait::interrupted) continue;
        if (w != Wait::ready || (p.revents & POLLIN) == 0) break;  // the time is up, or the terminal went away
        char byte = 0;
        const ssize_t n = sys.read(q.fd, &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        take(q, byte);
    }
}

// Puts `keys` back into the input of `fd`, which is out of line mode: one
// at a time, each followed by a look at how much the input holds. A key the
// terminal sent meanwhile lands among them; then the input is read back
// and the keys go in again with the new ones behind them, so that all
// stand in the order typed.
void put_back(int fd, std::string keys) {
    constexpr int rounds = 8;  // then the keys go in as they stand
    for (int round = 1; round <= rounds && !keys.empty(); ++round) {
        std::size_t in = 0;
        bool mixed = false;
        for (const char key : keys) {
            if (sys.insert_input(fd, &key) != 0) return;
            ++in;
            int queued = 0;
            if (round < rounds && sys.input_queued(fd, &queued) == 0 && static_cast<std::size_t>(queued) > in) {
                mixed = true;
                break;
            }
        }
        if (!mixed) return;
        // The input now holds the first `in - 1` keys, then the last one put
        // in and what came meanwhile, in some order: what came is behind all
        // of the keys.
        std::string now;
        char byte = 0;
        while (ready_byte(fd, byte)) now += byte;
        const char last = keys[in - 1];
        std::string came = now.size() >= in ? now.substr(in - 1) : std::string();
        if (!came.empty() && came.front() == last) {
            came.erase(0, 1);
        } else if (const std::size_t at = came.rfind(last); at != std::string::npos) {
            came.erase(at, 1);
        }
        keys += came;
    }
}

// The answers are in or no longer due: the keys typed meanwhile go back
// into the input, out of line mode and without echo, as they would have
// stood there had nobody read them, then the line mode comes back. They go
// in behind what the input holds now, so what came after the answers is
// taken too where keys came before them, and all go back in their order.
void end_watch(OpenQuestion& q) {
    q.cursor_due = false;
    q.end_due = false;
    q.watched = false;
    q.scanner.give_up(q.typed);
    if (!q.typed.empty() && foreground_terminal(q.fd)) {
        char byte = 0;
        while (ready_byte(q.fd, byte)) q.typed += byte;
        put_back(q.fd, q.typed);
    }
    q.typed.clear();
    q.quiet.give_back(ICANON);
}

// The question ends: its modes come back (the keys first), and a terminal
// opened for it is closed.
void close_question(OpenQuestion& q) {
    end_watch(q);
    q.quiet.undo();
    if (q.close_fd) sys.close(q.fd);
    q.fd = -1;
    q.close_fd = false;
    assert(!q.watched && !q.end_due && q.typed.empty() && "a closed question watches nothing and holds no key");
}

void settle(const std::function<std::int64_t()>& until_ns, RolePredicate ends, bool on_job_signal) {
    OpenQuestion& q = open_question;
    if (q.fd < 0) return;
    if (q.end_due && foreground_terminal(q.fd)) wait_for_answers(q, until_ns, ends, on_job_signal);
    close_question(q);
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
    numbers_ = 0;
    row_ = 0;
    col_ = 0;
}

Report ReportScanner::take(char byte, std::string& others) {
    if (held_.empty()) {
        if (byte == '\x1b') {
            held_ += byte;
            part_ = Part::bracket;
        } else {
            others += byte;
        }
        return Report::none;
    }
    const bool digit = byte >= '0' && byte <= '9';
    bool fits = false;
    switch (part_) {
    case Part::escape:
        break;
    case Part::bracket:
        fits = byte == '[';
        if (fits) part_ = Part::row;
        break;
    case Part::row:
        if (byte == '?' && digits_ == 0 && held_.size() == 2) {
            part_ = Part::attributes;
            fits = true;
        } else if (digit && digits_ < 4) {
            row_ = row_ * 10 + (byte - '0');
            ++digits_;
            fits = true;
        } else if (byte == ';' && digits_ > 0) {
            part_ = Part::col;
            digits_ = 0;
            fits = true;
        }
        break;
    case Part::col:
        if (digit && digits_ < 4) {
            col_ = col_ * 10 + (byte - '0');
            ++digits_;
            fits = true;
        } else if (byte == 'R' && digits_ > 0 && row_ > 0 && col_ > 0) {
            position_ = CursorPosition{row_, col_};
            reset();
            return Report::cursor;
        }
        break;
    case Part::attributes:
        // ESC [ ? n ; n ... c: numbers of one to four digits, at most 16.
        if (digit && digits_ < 4) {
            ++digits_;
            fits = true;
        } else if (byte == ';' && digits_ > 0 && numbers_ < 15) {
            ++numbers_;
            digits_ = 0;
            fits = true;
        } else if (byte == 'c' && digits_ > 0) {
            reset();
            return Report::attributes;
        }
        break;
    }
    if (fits) {
        held_ += byte;
        return Report::none;
    }
    // What was held is no answer; this byte may start one.
    give_up(others);
    return take(byte, others);
}

std::optional<CursorPosition> parse_cursor_reply(std::string_view reply) {
    ReportScanner scanner;
    std::string others;
    for (const char byte : reply)
        if (scanner.take(byte, others) == Report::cursor) return scanner.position();
    return std::nullopt;
}

std::optional<CursorPosition> ask_cursor(int out_fd, int in_fd, bool close_after, std::chrono::milliseconds timeout) {
    OpenQuestion& q = open_question;
    // Typed-ahead input is the shell's: neither read with the answer nor
    // lost. It is looked for once the terminal is out of line mode, where a
    // line that is only half typed counts too.
    if (q.fd >= 0 || !keys_can_go_back(in_fd) || !q.quiet.apply(in_fd, ICANON | ECHO, true, 0, 0)) {
        if (close_after && q.fd != in_fd) sys.close(in_fd);
        return std::nullopt;
    }
    q.fd = in_fd;
    q.close_fd = close_after;
    if (input_pending(in_fd) ||
        write_fully(out_fd, cursor_questions.data(), cursor_questions.size(), WriteOptions{GiveWay::console, true})
                .written != cursor_questions.size()) {
        close_question(q);
        return std::nullopt;
    }
    const std::int64_t asked_ns = monotonic_ns();
    q.cursor_due = true;
    q.cursor_in = false;
    q.end_due = true;
    q.due_ns = asked_ns + std::chrono::nanoseconds(report_bound).count();
    const std::int64_t wait_until_ns = asked_ns + std::chrono::nanoseconds(timeout).count();
    wait_for_answers(q, [&] { return wait_until_ns; }, ends_at_next_poll, true);
    const std::optional<CursorPosition> position =
        q.cursor_in ? std::optional<CursorPosition>(q.scanner.position()) : std::nullopt;
    if (!q.end_due) {
        close_question(q);
        return position;
    }
    // The answers are not all in: the question stays open, and the run
    // watches for them from here on.
    q.watched = true;
    return position;
}

bool late_report_watched() { return open_question.watched; }

void take_late_report() {
    OpenQuestion& q = open_question;
    if (!q.watched || q.fd < 0) return;
    // In the background a read would stop the job: a stop or the end sees to it.
    if (!foreground_terminal(q.fd)) return;
    char byte = 0;
    while (q.end_due && ready_byte(q.fd, byte)) take(q, byte);
    if (!q.end_due || monotonic_ns() >= q.due_ns) end_watch(q);
}

void settle_late_report() {
    settle([] { return open_question.due_ns; }, ends_at_next_poll, true);
}

void settle_late_report_for_stop() {
    // The stop or quit being served is what this waits within: only a
    // signal that ends the run ends it sooner.
    const std::int64_t until_ns = monotonic_ns() + std::chrono::nanoseconds(stop_answer_wait).count();
    settle([&] { return std::min(open_question.due_ns, until_ns); }, ends_run, false);
}

void drop_typed_keys() {
    OpenQuestion& q = open_question;
    if (q.fd < 0) return;
    char byte = 0;
    if (q.end_due && foreground_terminal(q.fd))
        while (q.end_due && ready_byte(q.fd, byte)) take(q, byte);
    q.typed.clear();
}

std::string without_late_report(std::string_view bytes) {
    OpenQuestion& q = open_question;
    std::string key;
    if (q.end_due && monotonic_ns() >= q.due_ns) {
        q.cursor_due = q.end_due = false;
        q.scanner.give_up(key);
    }
    for (const char byte : bytes) {
        if (q.end_due) {
            take(q, byte, key);
        } else {
            key += byte;
        }
    }
    return key;
}

std::string held_report_start() {
    OpenQuestion& q = open_question;
    std::string key;
    // While the answers are due, what is held is an answer's start: its
    // rest comes.
    if (q.end_due && monotonic_ns() < q.due_ns) return key;
    q.scanner.give_up(key);
    return key;
}

}  // namespace rt
