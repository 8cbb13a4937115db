// The console on a terminal: a terminal of any size (the screen needs 80
// columns and three rows, else the glyph stream) that answers the cursor
// question and the attributes question after it, only the attributes, or
// nothing; its reply comes early, late or cut in two, with keys typed
// before, during and after it; then any sequence of writes, notices, stops
// and keyboard polls while the time passes, and the end. The terminal is played through
// the system-call seam: a small VT100 (support/vt_screen.hpp) takes what
// the run writes, and an input queue gives the answer and the keys. Checked
// against a screen model of its own (support/screen_model.hpp): the glyphs
// and the rows the terminal shows, its cursor and modes at the end, the
// glyph stream byte for byte, and the input that the run leaves to the
// shell: every typed key, in its order, and no byte of an answer.
// With ZOPRANT_FUZZ_EXPLAIN set, a replayed input tells more of what it met.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "rt/base/signals.hpp"
#include "rt/console/console.hpp"
#include "rt/console/screen.hpp"
#include "rt/console/terminal.hpp"
#include "rt/keyboard.hpp"
#include "rt/files/channels.hpp"
#include "rt/files/names.hpp"
#include "rt/output/gather.hpp"
#include "rt/sys/sys.hpp"
#include "rt/termination.hpp"
#include "support/expect.hpp"
#include "support/fuzz_input.hpp"
#include "support/screen_model.hpp"
#include "support/vt_screen.hpp"

namespace {

using testing_support::FuzzInput;
using testing_support::ScreenModel;
using testing_support::VtScreen;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_screen: %s\n", what.c_str());
    std::abort();
}

constexpr std::int64_t ms = 1'000'000;

// ---- The terminal, through the seam.

// Bytes the terminal sends: in the order it wrote them (`sent_ns`), each
// arriving no earlier than its own moment (`ready_ns`: a link may hold the
// second part of an answer back) nor before what was written before it.
struct Chunk {
    std::int64_t sent_ns = 0;
    std::int64_t ready_ns = 0;
    std::string bytes;
    bool answer = false;
    std::int64_t at_ns = 0;  // when it arrives
};

// What the terminal answers its questions: both (the cursor's, then the
// attributes'), only the attributes (it cannot tell where its cursor
// stands), or nothing at all.
enum class Answers { both, attributes, nothing };

struct Terminal {
    std::unique_ptr<VtScreen> screen;
    std::int64_t now_ns = 1'000'000'000'000;
    std::string input;            // arrived, not yet read
    std::vector<Chunk> coming;    // in the order the terminal sends them
    // The answers: their delay after the questions, where the reply to one
    // write of questions is cut (0: whole) and how much later its second
    // part comes.
    Answers answers = Answers::both;
    std::int64_t answer_delay_ns = 0;
    std::size_t cut = 0;
    std::int64_t cut_gap_ns = 0;
    std::vector<std::string> questions;
    std::int64_t last_question_ns = -1;  // when the run last asked
    std::string written;  // every byte the run wrote to the terminal
    std::int64_t answer_done_ns = -1;  // when the first cursor answer's last byte arrives
    std::int64_t answers_end_ns = -1;  // when the last reply's last byte arrives
    std::vector<Chunk> delivered;  // what came, when
    std::int64_t prompt_ns = -1;   // when the run began to wait for a key
    std::int64_t discard_ns = -1;  // when it discarded what was typed ahead of the key
    std::int64_t prompt_key_ns = 0;  // how long after it the user presses a key
    struct termios modes {};
    int rows = 25;
    int cols = 80;
    bool gives_keys_back = true;
    bool stdin_redirected = false;
    bool tty_open = false;
};
Terminal term;

// The terminal's descriptors: standard output, and standard input unless
// it is redirected; then the run reaches the terminal's input through
// /dev/tty, opened here as this descriptor.
constexpr int tty_fd = 987;
bool is_terminal(int fd) {
    return fd == STDOUT_FILENO || (fd == STDIN_FILENO && !term.stdin_redirected) || (fd == tty_fd && term.tty_open);
}

// What has come by now moves to the input, in order.
void arrive() {
    while (!term.coming.empty() && term.coming.front().at_ns <= term.now_ns) {
        term.input += term.coming.front().bytes;
        term.delivered.push_back(term.coming.front());
        term.coming.erase(term.coming.begin());
    }
}

// A chunk the terminal sends, after those it wrote before it; none arrives
// before one that was written earlier.
void send(Chunk chunk) {
    std::size_t at = term.coming.size();
    while (at > 0 && term.coming[at - 1].sent_ns > chunk.sent_ns) --at;
    term.coming.insert(term.coming.begin() + static_cast<std::ptrdiff_t>(at), chunk);
    std::int64_t before = term.delivered.empty() ? 0 : term.delivered.back().at_ns;
    for (Chunk& c : term.coming) {
        c.at_ns = std::max(c.ready_ns, before);
        before = c.at_ns;
    }
}

// The terminal's reply to the questions of one write, in their order: the
// cursor's position for ESC [ 6 n, its attributes for ESC [ c. A link may
// cut the reply anywhere, in the cursor's answer or between the two.
void answer(const std::vector<VtScreen::Question>& asked) {
    if (asked.empty()) return;
    term.last_question_ns = term.now_ns;
    std::string reply;
    std::size_t cursor_end = 0;  // the end of the first cursor answer in the reply
    for (const VtScreen::Question& q : asked) {
        term.questions.push_back(q.kind);
        if (q.kind == "6n" && term.answers == Answers::both) {
            reply += "\x1b[" + std::to_string(q.row) + ";" + std::to_string(q.col) + "R";
            if (cursor_end == 0) cursor_end = reply.size();
        } else if (q.kind == "c" && term.answers != Answers::nothing) {
            reply += "\x1b[?62;22c";
        }
    }
    if (reply.empty()) return;
    const std::int64_t at = term.now_ns + term.answer_delay_ns;
    std::int64_t done = at;
    if (term.cut == 0 || term.cut >= reply.size()) {
        send({at, at, reply, true});
    } else {
        done = at + term.cut_gap_ns;
        send({at, at, reply.substr(0, term.cut), true});
        send({at, done, reply.substr(term.cut), true});
    }
    if (term.answer_done_ns < 0 && cursor_end > 0) term.answer_done_ns = term.cut == 0 || term.cut >= cursor_end ? at : done;
    term.answers_end_ns = done;
}

ssize_t term_write(int fd, const void* bytes, size_t count) {
    if (fd != STDOUT_FILENO) return rt::real_sys.write(fd, bytes, count);
    term.written.append(static_cast<const char*>(bytes), count);
    answer(term.screen->take({static_cast<const char*>(bytes), count}));
    return static_cast<ssize_t>(count);
}

ssize_t term_read(int fd, void* into, size_t count) {
    if (!is_terminal(fd) || fd == STDOUT_FILENO) return rt::real_sys.read(fd, into, count);
    arrive();
    if (term.input.empty()) {
        errno = EAGAIN;
        return -1;
    }
    const std::size_t n = std::min(count, term.input.size());
    std::memcpy(into, term.input.data(), n);
    term.input.erase(0, n);
    return static_cast<ssize_t>(n);
}

// A wait on the terminal: the time passes up to the next byte that comes
// within `timeout_ns` (< 0: for as long as it takes), or by all of it.
int term_wait(struct pollfd& p, std::int64_t timeout_ns) {
    p.revents = 0;
    if (p.fd == STDOUT_FILENO) {
        p.revents = static_cast<short>(p.events & POLLOUT);
        return p.revents != 0 ? 1 : 0;
    }
    arrive();
    if (term.prompt_ns >= 0 && term.input.empty() && term.coming.empty() && timeout_ns != 0) {
        // A key prompt still waits: the user presses another key.
        const std::int64_t pressed = term.now_ns + 100 * ms;
        send({pressed, pressed, "p", false});
    }
    if (term.input.empty() && timeout_ns != 0 && !term.coming.empty() &&
        (timeout_ns < 0 || term.coming.front().at_ns <= term.now_ns + timeout_ns)) {
        term.now_ns = std::max(term.now_ns, term.coming.front().at_ns);
        arrive();
    } else if (term.input.empty() && timeout_ns > 0) {
        term.now_ns += timeout_ns;
    } else if (term.input.empty() && timeout_ns < 0) {
        fail("a wait without end on a terminal that sends nothing more");
    }
    if (!term.input.empty()) p.revents = static_cast<short>(p.events & POLLIN);
    return p.revents != 0 ? 1 : 0;
}

int term_poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
    if (count != 1 || !is_terminal(fds[0].fd)) return rt::real_sys.poll(fds, count, timeout_ms);
    return term_wait(fds[0], timeout_ms < 0 ? -1 : timeout_ms * ms);
}

// The waits that let signals through: no signal comes here, so the mask is no matter.
int term_ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    if (count != 1 || !is_terminal(fds[0].fd)) return rt::real_sys.ppoll(fds, count, timeout, mask);
    return term_wait(fds[0], timeout == nullptr ? -1 : std::int64_t{timeout->tv_sec} * 1'000'000'000 + timeout->tv_nsec);
}

int term_isatty(int fd) {
    if (fd == STDIN_FILENO) return term.stdin_redirected ? 0 : 1;
    return is_terminal(fd) ? 1 : rt::real_sys.isatty(fd);
}
int term_open(const char* path, int flags, mode_t mode) {
    if (std::string_view(path) != "/dev/tty") return rt::real_sys.open(path, flags, mode);
    term.tty_open = true;
    return tty_fd;
}
int term_close(int fd) {
    if (fd != tty_fd) return rt::real_sys.close(fd);
    term.tty_open = false;
    return 0;
}
pid_t term_tcgetpgrp(int fd) { return is_terminal(fd) ? getpgrp() : rt::real_sys.tcgetpgrp(fd); }
int term_tcgetattr(int fd, struct termios* modes) {
    if (!is_terminal(fd)) return rt::real_sys.tcgetattr(fd, modes);
    *modes = term.modes;
    return 0;
}
int term_tcsetattr(int fd, int when, const struct termios* modes) {
    if (!is_terminal(fd)) return rt::real_sys.tcsetattr(fd, when, modes);
    term.modes = *modes;
    if ((modes->c_lflag & ICANON) == 0 && modes->c_cc[VMIN] >= 1 && term.prompt_ns < 0) {
        // A read of one key: the key prompt. The user presses a key a while
        // after the prompt came up.
        term.prompt_ns = term.now_ns;
        const std::int64_t pressed = term.now_ns + 150 * ms + term.prompt_key_ns;
        send({pressed, pressed, "p", false});
    }
    return 0;
}
int term_tcflush(int fd, int queue) {
    if (!is_terminal(fd)) return rt::real_sys.tcflush(fd, queue);
    arrive();
    if (term.prompt_ns >= 0 && term.discard_ns < 0) term.discard_ns = term.now_ns;
    term.input.clear();
    return 0;
}
int term_window_size(int fd, struct winsize* size) {
    if (!is_terminal(fd)) return rt::real_sys.window_size(fd, size);
    *size = {};
    size->ws_row = static_cast<unsigned short>(term.rows);
    size->ws_col = static_cast<unsigned short>(term.cols);
    return 0;
}
int term_input_queued(int fd, int* bytes) {
    if (!is_terminal(fd)) return rt::real_sys.input_queued(fd, bytes);
    arrive();
    *bytes = static_cast<int>(term.input.size());
    return 0;
}
int term_insert_input(int fd, const char* byte) {
    if (!is_terminal(fd)) return rt::real_sys.insert_input(fd, byte);
    if (!term.gives_keys_back) {
        errno = EIO;
        return -1;
    }
    if (byte == nullptr) {
        // As the kernel answers a probe: allowed, but nothing to read there.
        errno = EFAULT;
        return -1;
    }
    arrive();
    term.input += *byte;
    return 0;
}
int term_fstat(int fd, struct stat* st) {
    const int rc = rt::real_sys.fstat(fd, st);
    if (rc == 0 && is_terminal(fd)) {
        st->st_mode = S_IFCHR | 0620;
        st->st_rdev = makedev(136, 0);
        st->st_size = 0;
    }
    return rc;
}
int term_clock(clockid_t, struct timespec* now) {
    now->tv_sec = static_cast<time_t>(term.now_ns / 1'000'000'000);
    now->tv_nsec = static_cast<long>(term.now_ns % 1'000'000'000);
    return 0;
}
int term_nanosleep(const struct timespec* wait, struct timespec* left) {
    term.now_ns += std::int64_t{wait->tv_sec} * 1'000'000'000 + wait->tv_nsec;
    if (left != nullptr) *left = {};
    return 0;
}

void play_terminal(rt::SysOverride& seam) {
    seam->write = term_write;
    seam->read = term_read;
    seam->poll = term_poll;
    seam->ppoll = term_ppoll;
    seam->isatty = term_isatty;
    seam->open = term_open;
    seam->close = term_close;
    seam->tcgetpgrp = term_tcgetpgrp;
    seam->tcgetattr = term_tcgetattr;
    seam->tcsetattr = term_tcsetattr;
    seam->tcflush = term_tcflush;
    seam->window_size = term_window_size;
    seam->input_queued = term_input_queued;
    seam->insert_input = term_insert_input;
    seam->fstat = term_fstat;
    seam->clock_gettime = term_clock;
    seam->nanosleep = term_nanosleep;
}

// ---- The input.


enum class Write { text, line, number, integer_line, warnings, direct, wait, stop, end };

struct Item {
    Write write = Write::text;
    std::string text;
    float number = 0;
    std::int32_t integer = 0;
    std::vector<rt::NumberLine> lines;
    unsigned wait_ms = 0;
    // A stop: what the terminal showed, and its cursor, when the job went
    // on, and whether the continue could learn where that cursor stands.
    std::vector<std::u32string> shown;
    int row = 0;
    int col = 0;
    bool located = false;
};

Item read_item(FuzzInput& in) {
    Item item;
    const unsigned op = in.byte() % 8;
    switch (op) {
    case 0: item.write = Write::text; item.text = in.bytes(in.byte() % 100); break;
    case 1: item.write = Write::line; item.text = in.bytes(in.byte() % 100); break;
    case 2: item.write = Write::number; item.number = static_cast<float>(in.byte() << 8 | in.byte()); break;
    case 3:
        item.write = Write::integer_line;
        item.integer = static_cast<std::int32_t>(in.byte() << 24 | in.byte() << 16 | in.byte() << 8 | in.byte());
        break;
    case 4: {
        item.write = Write::warnings;
        // A warning's text holds no control byte.
        for (char c : in.bytes(in.byte() % 72)) item.text += static_cast<unsigned char>(c) < 0x20 ? 'w' : c;
        const std::size_t count = 1 + in.byte() % 4;
        for (std::size_t i = 0; i < count; ++i) {
            const auto first = static_cast<unsigned char>(in.byte());
            item.lines.push_back({first, static_cast<unsigned char>(in.byte()), 0});
        }
        break;
    }
    case 5: {
        // A notice's bytes: text and line ends.
        item.write = Write::direct;
        for (char c : in.bytes(in.byte() % 64)) {
            const auto b = static_cast<unsigned char>(c);
            item.text += b % 16 == 0 ? "\r\n" : std::string(1, static_cast<char>(b < 0x20 ? b + 0x40 : b));
        }
        break;
    }
    case 6: {
        const unsigned b = in.byte();
        item.write = b % 4 == 3 ? Write::stop : Write::wait;
        item.wait_ms = b * 10;
        break;
    }
    default: item.write = Write::end; item.integer = static_cast<std::int32_t>(in.byte() % 4); break;
    }
    return item;
}

// What the model makes of the writes, for either kind of device.
template <typename Model>
void model_items(Model& model, const std::vector<Item>& items) {
    static_assert(std::is_same_v<Model, ScreenModel> || std::is_same_v<Model, testing_support::GlyphStreamModel>);
    for (const Item& item : items) {
        switch (item.write) {
        case Write::text: model.item(item.text); break;
        case Write::line: model.item(item.text); model.line_end(); break;
        case Write::number: model.item(" " + std::to_string(static_cast<long>(item.number)) + " "); break;
        case Write::integer_line: {
            const std::int64_t v = item.integer;
            const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
            model.item((v < 0 ? "-" : " ") + std::to_string(magnitude) + " ");
            model.line_end();
            break;
        }
        case Write::warnings:
            for (const rt::NumberLine& line : item.lines) {
                model.item(item.text);
                model.item(" " + std::to_string(line.first) + " ");
                model.item(" " + std::to_string(line.second) + " ");
                model.line_end();
            }
            break;
        case Write::direct: model.direct(item.text); break;
        case Write::wait: break;
        case Write::stop:
            if constexpr (std::is_same_v<Model, ScreenModel>) {
                if (item.row > 0) model.continued(item.shown, item.row, item.col, item.located);
            }
            break;
        case Write::end: {
            // The notice of the end, and the key prompt after it.
            const std::string notices[] = {"*Unterbrochen*",
                                           testing_support::notice("Diskette/Festplatte voll", "1F35:0231"),
                                           "\r\n" + testing_support::notice("STOP", "1F35:00E5")};
            model.direct(notices[item.integer - 1]);
            if (item.wait_ms != 0) break;  // no key prompt where standard input is redirected
            model.direct("\r\n");
            model.direct("Beliebige Taste zum Fortsetzen dr\x81" "cken");
            model.direct("\r\n");
            break;
        }
        }
    }
}

std::string shown(const std::u32string& row) {
    std::string s;
    for (const char32_t c : row) testing_support::append_utf8(c, s);
    return s;
}

// The questions the run asked, as the terminal received them: its first bytes.
std::size_t questions_end(const std::string& out) {
    std::size_t at = 0;
    while (out.compare(at, 2, "\x1b[") == 0) {
        std::size_t end = at + 2;
        while (end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) != 0 || out[end] == ';')) ++end;
        if (end >= out.size() || (out[end] != 'n' && out[end] != 'c')) break;
        at = end + 1;
    }
    return at;
}

}  // namespace

// Input layout: the terminal's rows (1 + byte % 40) and columns (60 + byte
// % 80), its cursor's row and column, the answers (byte: bits 0-1 both
// early, both late, see bit 2, both early; the rest their delay; where bit
// 2 tells: none (clear) or only the attributes' (set), early or late by bit
// 3, the rest their delay), where the reply is cut (0: whole) and the gap
// before its second part, whether the terminal takes keys back
// (bit 0 clear), the count of typed keys (bits 1-3) and whether standard
// input is redirected (bit 7: the run asks through /dev/tty), each key a time
// (x 20 ms, 0: typed before the question) and its byte; then the writes,
// each an operation byte and its text or numbers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in{data, size};
    term = Terminal{};
    term.rows = 1 + static_cast<int>(in.byte() % 40);
    term.cols = 60 + static_cast<int>(in.byte() % 80);
    const int start_row = 1 + static_cast<int>(in.byte()) % term.rows;
    const int start_col = 1 + static_cast<int>(in.byte()) % std::min(term.cols, ScreenModel::width);
    const unsigned answer = in.byte();
    const unsigned kind = answer & 3;
    if (kind != 2) {
        term.answer_delay_ns = kind == 1 ? (1000 + (answer >> 2) * 28) * ms : (answer >> 2) * 1 * ms;
    } else if ((answer & 4) != 0) {
        term.answers = Answers::attributes;
        term.answer_delay_ns = (answer & 8) != 0 ? (1000 + (answer >> 4) * 112) * ms : (answer >> 4) * 4 * ms;
    } else {
        term.answers = Answers::nothing;
    }
    const unsigned cut = in.byte();
    term.cut = cut & 15;
    term.cut_gap_ns = (cut >> 4) * 40 * ms;
    const unsigned keys = in.byte();
    term.gives_keys_back = (keys & 1) == 0;
    term.stdin_redirected = (keys & 128) != 0;
    std::string typed;
    const std::int64_t start_ns = term.now_ns;
    std::vector<std::pair<std::int64_t, char>> key_times;
    for (unsigned i = 0; i < (keys >> 1) % 8; ++i) {
        const std::int64_t t = in.byte() * 20 * ms;
        char key = static_cast<char>(in.byte());
        if (key == 'R' || key == '\x1b') key = 'k';  // no key that could end or start an answer
        key_times.emplace_back(t, key);
    }
    std::stable_sort(key_times.begin(), key_times.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [t, key] : key_times) {
        typed += key;
        if (t == 0) {
            term.input += key;
        } else {
            send({start_ns + t, start_ns + t, std::string(1, key), false});
        }
    }
    // A stop is played where the terminal answers the question the continue
    // asks while the continue waits, or answers nothing: an answer that is
    // due when the job stops reaches the shell (the stop cannot wait for it).
    const bool answers_early = term.answer_delay_ns + (term.cut == 0 ? 0 : term.cut_gap_ns) <= 100 * ms;
    const bool stops_played = term.answers == Answers::nothing || answers_early;
    std::vector<Item> items;
    while (in.more() && (items.empty() || items.back().write != Write::end)) items.push_back(read_item(in));
    // The normal end writes nothing and waits for no key.
    if (!items.empty() && items.back().write == Write::end && items.back().integer == 0) items.pop_back();
    if (!items.empty() && items.back().write == Write::end) items.back().wait_ms = term.stdin_redirected ? 1 : 0;
    // The key prompt needs standard input to be the terminal too.
    const bool prompt = !items.empty() && items.back().write == Write::end && !term.stdin_redirected;
    term.prompt_key_ns = static_cast<std::int64_t>(in.byte()) * 10 * ms;

    // The terminal as the shell left it: its lines, and the cursor.
    term.screen = std::make_unique<VtScreen>(term.rows, term.cols);
    std::vector<std::u32string> initial;
    for (int r = 1; r <= term.rows; ++r) {
        std::u32string line;
        for (int c = 0; c < term.cols; ++c) line += c % 7 == 6 ? U' ' : static_cast<char32_t>(U'a' + static_cast<unsigned>(r + c) % 26);
        term.screen->set_row(r, line);
        initial.push_back(term.screen->row_text(r));
    }
    term.screen->move_to(start_row, start_col);
    term.modes.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    term.modes.c_cc[VMIN] = 1;
    term.modes.c_cc[VTIME] = 0;
    const struct termios modes_at_start = term.modes;

    bool screen_mode = false;
    std::int64_t opened_ns = 0;
    std::int64_t end_from_ns = 0;
    {
        rt::SysOverride seam;
        play_terminal(seam);
        rt::Gather gather(STDOUT_FILENO);
        std::unique_ptr<rt::ConsoleDevice> device = rt::open_console(gather, false);
        opened_ns = term.now_ns;
        screen_mode = dynamic_cast<rt::ScreenDevice*>(device.get()) != nullptr;
        rt::Console console(*device);
        rt::RunEnd end = rt::normal_end();
        for (Item& item : items) {
            switch (item.write) {
            case Write::text: console.write_text(item.text); break;
            case Write::line: console.write_line(item.text); break;
            case Write::number: console.write_number(item.number); break;
            case Write::integer_line: console.write_integer_line(item.integer); break;
            case Write::warnings: console.write_number_lines(item.text, item.lines); break;
            case Write::direct: device->write_direct(item.text); break;
            case Write::wait:
                term.now_ns += item.wait_ms * ms;
                rt::poll_keyboard(gather);
                break;
            case Write::stop:
                if (stops_played) {
                    // Ctrl+Z: the terminal given back; the shell writes its
                    // lines and the user types fg; the job goes on.
                    device->suspend();
                    if (!term.screen->cursor_visible() || !term.screen->autowrap() || !term.screen->whole_screen_scrolls())
                        fail("the terminal not given back at a stop: cursor, wrapping or scroll region");
                    if ((term.modes.c_lflag & (ICANON | ECHO)) != (ICANON | ECHO)) fail("the terminal's modes not given back at a stop");
                    term.screen->take("\r\n[1]+  Stopped\r\n$ fg\r\n");
                    term.now_ns += item.wait_ms * ms;
                    if (screen_mode) {
                        for (int r = 1; r <= term.rows; ++r) item.shown.push_back(term.screen->row_text(r));
                        // The continue learns where the terminal's cursor
                        // stands where it can ask: no key typed ahead, and a
                        // terminal that tells. Else the screen goes on from
                        // the bottom row, below all the shell wrote.
                        arrive();
                        item.located = term.answers == Answers::both && term.input.empty();
                        item.row = term.screen->row();
                        item.col = term.screen->col();
                    }
                    device->resume();
                }
                break;
            case Write::end:
                if (item.integer == 1) {
                    // The break key: the next keyboard poll performs the break.
                    rt::break_request = SIGINT;
                    try {
                        rt::poll_keyboard(gather);
                        fail("no break at the keyboard poll");
                    } catch (const rt::RunEnd& thrown) {
                        end = thrown;
                    }
                } else {
                    end = item.integer == 2 ? rt::RunEnd{rt::err::disk_full, rt::Site{0x0231}, rt::status::failed}
                                            : rt::RunEnd{rt::stop_code_stop, rt::Site{0x00E5}, rt::status::failed};
                }
                break;
            }
        }
        // The end sequence, with the key prompt where the end is not the normal one.
        rt::Names names;
        rt::Channels channels(gather, names);
        end_from_ns = term.now_ns;
        rt::finish_run(end, channels, *device, rt::ConsoleFlags{false, term.stdin_redirected});
    }

    // Which device: a screen only where the terminal fits one and told
    // where its cursor stands in time; where the answer came between a short
    // wait and a long one, either. The question is asked only where no key
    // was typed ahead of it and the terminal takes keys back (the keys read
    // with the answers must go back).
    const bool fits = term.rows >= 3 && term.cols >= ScreenModel::width;
    const bool asked = fits && term.gives_keys_back && (key_times.empty() || key_times.front().first != 0);
    const std::int64_t answered_after = term.answer_done_ns < 0 ? -1 : term.answer_done_ns - start_ns;
    const bool early = asked && answered_after >= 0 && answered_after <= 100 * ms;
    const bool late = !asked || answered_after < 0 || answered_after >= 1000 * ms;
    if (screen_mode && !early && late) fail("a screen where the terminal does not fit or did not answer in time");
    if (!screen_mode && early) fail("the glyph stream where the terminal answered in time");
    if (asked != !term.questions.empty())
        fail(asked ? "no cursor question" : "a cursor question with keys typed ahead or none to be given back");
    // A terminal whose answers are all in early costs the start no more
    // than their coming: the attributes' answer ends the wait, also where
    // the cursor's never comes.
    if (term.answers_end_ns >= 0 && term.answers_end_ns - start_ns <= 100 * ms && opened_ns > term.answers_end_ns)
        fail("the start waited " + std::to_string((opened_ns - term.answers_end_ns) / ms) + " ms past the answers' end");
    // The end waits only for answers still due: until the last of them has
    // come, or for a terminal that answers nothing until the bound after the
    // last question. (The key prompt waits for its key besides.)
    if (!prompt) {
        const std::int64_t bound_ns = 3000 * ms;
        const std::int64_t due_until =
            term.last_question_ns < 0 ? end_from_ns
            : term.answers == Answers::nothing ? term.last_question_ns + bound_ns
                                               : term.answers_end_ns;
        if (term.now_ns > std::max(end_from_ns, due_until))
            fail("the end waited " + std::to_string((term.now_ns - end_from_ns) / ms) + " ms, past the answers' end");
    }

    if (std::getenv("ZOPRANT_FUZZ_EXPLAIN") != nullptr) {
        std::fprintf(stderr, "%s on %dx%d, %zu questions, %zu bytes written, answered after %lld ms\n",
                     screen_mode ? "screen" : "glyph stream", term.rows, term.cols, term.questions.size(),
                     term.written.size(), static_cast<long long>(answered_after / ms));
        for (int r = 1; r <= term.rows; ++r) std::fprintf(stderr, "  |%s|\n", shown(term.screen->row_text(r)).c_str());
        std::fprintf(stderr, "key prompt at %lld ms\n", static_cast<long long>((term.prompt_ns - start_ns) / ms));
        for (const Chunk& c : term.delivered)
            std::fprintf(stderr, "  came at %lld ms: %zu bytes%s\n", static_cast<long long>((c.at_ns - start_ns) / ms),
                         c.bytes.size(), c.answer ? " of an answer" : "");
        for (const Chunk& c : term.coming)
            std::fprintf(stderr, "  comes at %lld ms: %zu bytes%s\n", static_cast<long long>((c.at_ns - start_ns) / ms),
                         c.bytes.size(), c.answer ? " of an answer" : "");
    }
    if (screen_mode) {
        ScreenModel model(term.rows, term.cols, initial, start_row, start_col);
        model_items(model, items);
        const VtScreen& shows = *term.screen;
        if (!shows.garbage().empty()) fail("the terminal got what it cannot show: " + shows.garbage());
        for (int r = 1; r <= term.rows; ++r)
            if (shows.row_text(r) != model.row_text(r))
                fail("row " + std::to_string(r) + " shows \"" + shown(shows.row_text(r)) + "\", the model \"" +
                     shown(model.row_text(r)) + "\"");
        const bool past_end = model.col() > ScreenModel::width;
        if (shows.row() != model.row() || (shows.col() != model.col() && !(past_end && shows.col() == ScreenModel::width)))
            fail("the cursor at " + std::to_string(shows.row()) + "," + std::to_string(shows.col()) + ", the model's at " +
                 std::to_string(model.row()) + "," + std::to_string(model.col()));
        if (!shows.cursor_visible() || !shows.autowrap() || !shows.whole_screen_scrolls())
            fail("the terminal not given back: cursor, wrapping or scroll region");
        if (shows.bells() != model.bells()) fail("not the model's bells");
    } else {
        testing_support::GlyphStreamModel model;
        model_items(model, items);
        const std::string out = term.written.substr(questions_end(term.written));
        if (out != model.bytes()) {
            std::size_t at = 0;
            while (at < out.size() && at < model.bytes().size() && out[at] == model.bytes()[at]) ++at;
            fail("the glyph stream is not the model's from byte " + std::to_string(at) + " of " +
                 std::to_string(out.size()) + " (the model: " + std::to_string(model.bytes().size()) + ")");
        }
    }

    // The shell's input: every key typed, in order, and nothing of an answer.
    arrive();
    std::string left = term.input;
    for (const Chunk& c : term.coming)
        if (!c.answer) left += c.bytes;
    for (const Chunk& c : term.coming)
        if (c.answer) fail("an answer still on its way when the run ended: it reaches the shell");
    // After a key prompt: the keys typed up to its discard are gone, the first
    // key after it is the one it took, and the shell gets every key after that.
    if (prompt) {
        if (term.prompt_ns < 0 || term.discard_ns < 0) fail("no key prompt, or no discard of the keys typed ahead of it");
        std::vector<Chunk> keys_in_order = term.delivered;
        keys_in_order.insert(keys_in_order.end(), term.coming.begin(), term.coming.end());
        std::int64_t taken_ns = -1;
        typed.clear();
        for (const Chunk& c : keys_in_order) {
            if (c.answer) continue;
            if (taken_ns >= 0 && c.at_ns > taken_ns) typed += c.bytes;
            if (taken_ns < 0 && c.at_ns > term.discard_ns) taken_ns = c.at_ns;
        }
    }
    // Also where the terminal takes no keys back: the run reads none there.
    if (left != typed)
        fail("the shell's input \"" + left + "\" is not the keys typed, in order: \"" + typed + "\"" +
             (term.gives_keys_back ? "" : " (the terminal takes no keys back)"));
    const tcflag_t kept = ICANON | ECHO | ISIG | IEXTEN;
    if ((term.modes.c_lflag & kept) != (modes_at_start.c_lflag & kept) || term.modes.c_cc[VMIN] != modes_at_start.c_cc[VMIN] ||
        term.modes.c_cc[VTIME] != modes_at_start.c_cc[VTIME])
        fail("the terminal's modes not given back");
    return 0;
}
