// The terminal's cursor position report: the question (ESC [ 6 n) followed
// by the device-attributes question (ESC [ c), their answers (ESC [ row ;
// col R, then ESC [ ? attributes c), and answers that come late.
//
// Every terminal that answers anything answers the attributes, and after
// the cursor: that answer is the ordered end of the answers. So a terminal
// that answers the attributes but not the cursor is done with at once (it
// costs the run nothing), and only one that answers nothing is waited for,
// at the run's end and at most `report_bound` after the question. One that
// has begun to answer (a link may cut an answer in two) sends the rest:
// each byte of an answer under way moves the bound on, so the rest is taken
// however late it comes.
//
// A terminal behind a slow link (a distant or a satellite connection)
// answers after the short wait at start has given up. Its answer must never
// reach the shell after the run, which would read it as typed keys (`$ R`).
// So an unanswered question stays open: the terminal stays out of line mode
// and without echo, the keyboard poll takes the answers when they come, and
// before the terminal is given back at the end the run waits for them until
// the bound. A stop or a quit is served within a short moment all the same
// (what comes after it is the shell's). Exactly the answers' bytes are
// discarded; keys typed meanwhile go back into the terminal's input
// (TIOCSTI), in the order typed, where they were before they were read.
// Where the kernel refuses to give keys back (legacy TIOCSTI off, no
// privilege), no question is asked: the run reads no key it cannot give back.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "rt/console/screen.hpp"

namespace rt {

// How long after its question an answer still counts as due, and after
// each byte of an answer under way its rest. It covers a round trip of 2 s
// (a link that delays each direction by 1 s) and a second more for the
// terminal's own queue and a busy host; a terminal that never answers costs
// a run at most this much at its end (and this much after an Esc key typed
// while the answers are due, which may be an answer's start).
inline constexpr std::chrono::milliseconds report_bound{3000};

// How long a stop or a quit waits for an answer that is due before it puts
// the terminal back: it is served within 200 ms of its signal.
inline constexpr std::chrono::milliseconds stop_answer_wait{100};

// The two questions, in their order.
inline constexpr std::string_view cursor_questions = "\x1b[6n\x1b[c";

// What a byte from the terminal ended.
enum class Report { none, cursor, attributes };

// Finds the answers in the bytes from a terminal, one byte at a time: the
// cursor's ESC [ row ; col R, each number of one to four digits and above 0,
// and the attributes' ESC [ ? n ; n ... c. The bytes that turn out to be no
// part of an answer are handed back in their order.
class ReportScanner {
public:
    // Takes `byte`, appends to `others` the bytes now known to be no part of
    // an answer, and tells which answer `byte` ends (the cursor's then at
    // position()).
    Report take(char byte, std::string& others);
    // The start of an answer is held (a wait that ends here must give it up).
    bool holding() const { return !held_.empty(); }
    // The held bytes count as no answer after all.
    void give_up(std::string& others);
    CursorPosition position() const { return position_; }

private:
    void reset();
    enum class Part { escape, bracket, row, col, attributes };
    std::string held_;
    Part part_ = Part::escape;
    int digits_ = 0;
    int numbers_ = 0;
    int row_ = 0;
    int col_ = 0;
    CursorPosition position_;
};

// The position in `reply`, if it holds a cursor report.
std::optional<CursorPosition> parse_cursor_reply(std::string_view reply);

// Asks the terminal (output `out_fd`, input `in_fd`) where its cursor stands
// and waits `timeout` for the answers. Not asked while typed input is
// pending (it would be read with the answer), nor while an earlier question
// is open (its answer would be taken for this one's), nor where the kernel
// refuses to give keys back. While answers are due after the wait the
// question stays open, and with it `in_fd` (closed when it ends, with
// `close_after`); otherwise `in_fd` is closed here with `close_after`.
std::optional<CursorPosition> ask_cursor(int out_fd, int in_fd, bool close_after, std::chrono::milliseconds timeout);

// True while a question is open and its answers are watched for: the
// keyboard poll then has work.
bool late_report_watched();

// The keyboard poll's part: takes what the terminal sent, without waiting.
// Once the answers are in (or their time is past) the line mode comes back,
// and the keys typed meanwhile go back into the terminal's input.
void take_late_report();

// Before the terminal is given back at the end: waits for answers still due
// until their bound, discards exactly their bytes, puts back the modes and
// the typed keys. Gives way to every signal that ends the run, stops it or
// quits. Nothing when no question is open.
void settle_late_report();
// The same for a stop or a quit, which waits `stop_answer_wait` at most.
void settle_late_report_for_stop();

// Typed-ahead keys are to be discarded (the key prompt, a break): takes what
// the terminal sent so far and forgets the keys among it, as the flush of
// the input that follows forgets the rest.
void drop_typed_keys();

// The key prompt's read: `bytes` as read from the terminal, without the
// bytes of an answer (or of the start of one) among them.
std::string without_late_report(std::string_view bytes);
// The start of an answer that without_late_report holds, once no answer is
// due any more: it was a key after all (the Esc key). Nothing while one is
// due: the rest of the answer comes.
std::string held_report_start();

}  // namespace rt
