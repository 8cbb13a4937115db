// The terminal's cursor position report: the question (ESC [ 6 n), its
// answer (ESC [ row ; col R), and an answer that comes late.
//
// A terminal behind a slow link (a distant or a satellite connection)
// answers after the short wait at start has given up. Its answer must never
// reach the shell after the run, which would read it as typed keys (`$ R`).
// So an unanswered question stays open: the terminal stays out of line mode
// and without echo, the keyboard poll takes the answer when it comes, and
// before the terminal is given back (every end, a stop) the run waits for it
// until `report_bound` after the question at most. Exactly the answer's
// bytes are discarded; keys typed meanwhile go back into the terminal's
// input (TIOCSTI), where they were before they were read.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "rt/console/screen.hpp"

namespace rt {

// How long after its question an answer still counts as due. It covers a
// round trip of 2 s (a link that delays each direction by 1 s) and a second
// more for the terminal's own queue and a busy host; a terminal that never
// answers costs a run at most this much at its end.
inline constexpr std::chrono::milliseconds report_bound{3000};

// Finds cursor position reports in the bytes from a terminal, one byte at a
// time: ESC [ row ; col R, each number of one to four digits and above 0.
// The bytes that turn out to be no part of a report are handed back in
// their order.
class ReportScanner {
public:
    // Takes `byte`, appends to `others` the bytes now known to be no part of
    // a report, and is true when `byte` ends one (then at position()).
    bool take(char byte, std::string& others);
    // The start of a report is held (a wait that ends here must give it up).
    bool holding() const { return !held_.empty(); }
    // The held bytes count as no report after all.
    void give_up(std::string& others);
    CursorPosition position() const { return position_; }

private:
    void reset();
    enum class Part { escape, row, col };
    std::string held_;
    Part part_ = Part::escape;
    int digits_ = 0;
    int numbers_[2] = {0, 0};
    CursorPosition position_;
};

// The position in `reply`, if it holds a report.
std::optional<CursorPosition> parse_cursor_reply(std::string_view reply);

// Asks the terminal (output `out_fd`, input `in_fd`) where its cursor stands
// and waits `timeout` for the answer. Not asked while typed input is
// pending (it would be read with the answer) nor while an earlier question
// is open (its answer would be taken for this one's). Without an answer in
// time the question stays open, and with it `in_fd` (closed when it ends,
// with `close_after`); otherwise `in_fd` is closed here with `close_after`.
std::optional<CursorPosition> ask_cursor(int out_fd, int in_fd, bool close_after, std::chrono::milliseconds timeout);

// True while a question is open or the terminal is still out of line mode
// for one: the keyboard poll then has work. Process-wide, as the keyboard
// poll reads it at every step.
extern bool late_report_watched;

// The keyboard poll's part: takes what the terminal sent, without waiting.
// Once the answer is in (or its time is past) the line mode comes back, and
// the keys typed meanwhile go back into the terminal's input.
void take_late_report();

// Before the terminal is given back (an end, a stop): waits for an answer
// still due until its bound, discards exactly its bytes, puts back the modes
// and the typed keys. Gives way to SIGTERM and SIGHUP. Nothing when no
// question is open.
void settle_late_report();

// Typed-ahead keys are to be discarded (the key prompt, a break): takes what
// the terminal sent so far and forgets the keys among it, as the flush of
// the input that follows forgets the rest.
void drop_typed_keys();

// The key prompt's read: `bytes` as read from the terminal, without the
// bytes of an answer (or of the start of one) among them.
std::string without_late_report(std::string_view bytes);
// The start of an answer that without_late_report holds: after a pause with
// no more bytes it was a key after all (the Esc key).
std::string held_report_start();

}  // namespace rt
