// The cursor position report and the attributes' answer after it, taken
// exactly out of what a terminal sends, and a question left open: on a
// pseudo-terminal of the test's own, the late answers are discarded, the
// keys typed around them go back in their order (no question where the
// kernel refuses to give keys back), and the terminal's modes come back.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "rt/console/cursor_report.hpp"
#include "rt/sys/sys.hpp"

namespace {

TEST(ReportScanner, TakesExactlyTheReportsAndHandsBackEveryOtherByteInItsOrder) {
    struct Case {
        std::string bytes;
        std::string others;
        std::vector<std::pair<int, int>> reports;  // {0, 0}: the attributes' answer
    };
    const Case cases[] = {
        {"\x1b[12;40R", "", {{12, 40}}},
        {"\x1b[12;40R\x1b[?62;22c", "", {{12, 40}, {0, 0}}},
        {"ab\x1b[?1;2cd", "abd", {{0, 0}}},                 // the attributes alone, keys around them
        {"\x1b[?c\x1b[?6c", "\x1b[?c", {{0, 0}}},            // no number: no answer
        {"\x1b[?12345c", "\x1b[?12345c", {}},
        {"\x1b[1?2c", "\x1b[1?2c", {}},                      // the ? only right after the bracket
        {"ab\x1b[3;1Rcd", "abcd", {{3, 1}}},
        {"\x1b[A\x1b[5;6R", "\x1b[A", {{5, 6}}},          // an arrow key before the answer
        {"\x1b\x1b[5;5R", "\x1b", {{5, 5}}},              // the Esc key before it
        {"\x1b[7\x1b[9;2R", "\x1b[7", {{9, 2}}},          // a broken start, then the answer
        {"\x1b[1;2R\x1b[3;4R", "", {{1, 2}, {3, 4}}},
        {"\x1b[0;5R", "\x1b[0;5R", {}},                   // no row 0
        {"\x1b[12345;1R", "\x1b[12345;1R", {}},           // numbers of at most four digits
        {"\x1b[;5R\x1b[5;5;5R", "\x1b[;5R\x1b[5;5;5R", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        rt::ReportScanner scanner;
        std::string others;
        std::vector<std::pair<int, int>> reports;
        for (const char byte : c.bytes) {
            const rt::Report report = scanner.take(byte, others);
            if (report == rt::Report::cursor) reports.emplace_back(scanner.position().row, scanner.position().col);
            if (report == rt::Report::attributes) reports.emplace_back(0, 0);
        }
        EXPECT_FALSE(scanner.holding());
        EXPECT_EQ(others, c.others);
        EXPECT_EQ(reports, c.reports);
    }
    rt::ReportScanner scanner;
    std::string others;
    for (const char byte : std::string("x\x1b[12;4")) scanner.take(byte, others);
    EXPECT_TRUE(scanner.holding());
    scanner.give_up(others);
    EXPECT_EQ(others, "x\x1b[12;4");
}

// A terminal of the test's own: the tool's side (`tty`) and the terminal's
// (`terminal`). The seam counts it as the test's foreground terminal and
// takes the bytes put back into its input (`put_back`), or refuses them.
class OpenQuestion : public ::testing::Test {
protected:
    void SetUp() override {
        terminal = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(grantpt(terminal), 0);
        ASSERT_EQ(unlockpt(terminal), 0);
        tty = open(ptsname(terminal), O_RDWR | O_NOCTTY);
        ASSERT_GE(tty, 0);
        ASSERT_EQ(tcgetattr(tty, &before), 0);
        refused = false;
        put_back.clear();
        seam->tcgetpgrp = [](int) { return getpgrp(); };
        clock_shift_ns = 0;
        answer.clear();
        seam->clock_gettime = [](clockid_t clock, struct timespec* now) {
            const int rc = rt::real_sys.clock_gettime(clock, now);
            const std::int64_t ns = std::int64_t{now->tv_sec} * 1'000'000'000 + now->tv_nsec + clock_shift_ns;
            now->tv_sec = ns / 1'000'000'000;
            now->tv_nsec = ns % 1'000'000'000;
            return rc;
        };
        // The terminal answers the questions as soon as they are asked.
        seam->write = [](int fd, const void* bytes, size_t count) {
            const ssize_t n = rt::real_sys.write(fd, bytes, count);
            if (!answer.empty() && n > 0 && std::string_view(static_cast<const char*>(bytes), count).starts_with("\x1b[6n"))
                if (write(answering, answer.data(), answer.size()) < 0) return ssize_t{-1};
            return n;
        };
        seam->insert_input = [](int, const char* byte) {
            // Asked with no byte, the kernel tells whether it would take one.
            if (refused || byte == nullptr) {
                errno = refused ? EIO : EFAULT;
                return -1;
            }
            put_back += *byte;
            return 0;
        };
    }
    void TearDown() override {
        // A question still open ends without its wait: its time is past.
        clock_shift_ns = 10'000'000'000;
        rt::settle_late_report();
        clock_shift_ns = 0;
        close(tty);
        close(terminal);
    }

    // Asks with a short wait that the terminal does not answer in.
    void ask_unanswered() {
        EXPECT_FALSE(rt::ask_cursor(tty, tty, false, std::chrono::milliseconds(20)));
        EXPECT_EQ(from_tool(), "\x1b[6n\x1b[c");
        EXPECT_TRUE(rt::late_report_watched());
    }
    std::string from_tool() {
        std::string bytes;
        char buffer[64];
        struct pollfd p {terminal, POLLIN, 0};
        while (poll(&p, 1, 50) > 0) {
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    }
    void terminal_sends(const std::string& bytes) {
        ASSERT_EQ(write(terminal, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // The bytes reach the tool's side of the terminal.
        struct pollfd p {tty, POLLIN, 0};
        poll(&p, 1, 1000);
    }
    // What stays in the tool's side for the shell, read as the shell would
    // read it once its line is complete.
    std::string left_for_the_shell() {
        const char end = '\n';
        EXPECT_EQ(write(terminal, &end, 1), 1);
        char buffer[64];
        struct pollfd p {tty, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) return "(nothing to read)";
        const ssize_t n = read(tty, buffer, sizeof buffer);
        std::string line = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    void expect_modes_as_before() {
        struct termios now {};
        ASSERT_EQ(tcgetattr(tty, &now), 0);
        EXPECT_EQ(now.c_lflag, before.c_lflag);
        EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]);
        EXPECT_EQ(now.c_cc[VTIME], before.c_cc[VTIME]);
    }

    rt::SysOverride seam;
    int terminal = -1;
    int tty = -1;
    struct termios before {};
    static inline bool refused = false;
    static inline std::string put_back;
    static inline int master = -1;
    static inline int answering = -1;
    static inline std::string answer;  // what the terminal answers the questions at once
    static inline std::int64_t clock_shift_ns = 0;
    static inline int inserted = 0;
    static inline bool sent = false;
};

struct LateAnswer {
    std::string name;
    std::string sent;      // by the terminal: keys and the answer
    std::string put_back;  // into the input, in their order
    std::string left;      // never read
};

// Named by its name: gtest would otherwise print the raw bytes, padding too.
void PrintTo(const LateAnswer& answer, std::ostream* out) { *out << answer.name; }

class AtTheEnd : public OpenQuestion, public ::testing::WithParamInterface<LateAnswer> {};

TEST_P(AtTheEnd, TakesTheLateAnswerExactlyAndLeavesTheKeysInTheirOrder) {
    ask_unanswered();
    struct termios during {};
    ASSERT_EQ(tcgetattr(tty, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "out of line mode and without echo while the answer is due";
    terminal_sends(GetParam().sent);
    rt::settle_late_report();
    EXPECT_FALSE(rt::late_report_watched());
    EXPECT_EQ(put_back, GetParam().put_back);
    expect_modes_as_before();
    EXPECT_EQ(left_for_the_shell(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AtTheEnd,
    ::testing::Values(LateAnswer{"AnswersAlone", "\x1b[7;9R\x1b[?1;2c", "", ""},
                      // Nothing typed before them: nothing after them is read.
                      LateAnswer{"KeysAfter", "\x1b[7;9R\x1b[?1;2cpwd", "", "pwd"},
                      // Typed before them: what came after goes back behind them.
                      LateAnswer{"KeysBeforeAndAfter", "ls\x1b[7;9R\x1b[?1;2cpwd", "lspwd", ""},
                      // Typed between the two answers.
                      LateAnswer{"KeysBetween", "\x1b[7;9Rls\x1b[?1;2c", "ls", ""},
                      // The attributes' answer alone ends the question too.
                      LateAnswer{"OnlyTheAttributes", "x\x1b[?62;22cy", "xy", ""},
                      // An arrow key and a broken start are keys.
                      LateAnswer{"EscapeSequencesBefore", "\x1b[A\x1b[7\x1b[1;80R\x1b[?6c", "\x1b[A\x1b[7", ""}),
    [](const ::testing::TestParamInfo<LateAnswer>& answer) { return answer.param.name; });

TEST_F(OpenQuestion, TheKeyboardPollTakesTheAnswerAndTheLineModeComesBack) {
    ask_unanswered();
    rt::take_late_report();
    EXPECT_TRUE(rt::late_report_watched()) << "no answer yet";
    terminal_sends("\x1b[");
    rt::take_late_report();
    terminal_sends("2;1R");
    rt::take_late_report();
    EXPECT_TRUE(rt::late_report_watched()) << "the cursor's answer is in, the end of the answers not yet";
    terminal_sends("\x1b[?1;2cx");
    rt::take_late_report();
    EXPECT_FALSE(rt::late_report_watched());
    struct termios now {};
    ASSERT_EQ(tcgetattr(tty, &now), 0);
    EXPECT_EQ(now.c_lflag & ICANON, before.c_lflag & ICANON);
    EXPECT_EQ(now.c_lflag & ECHO, 0u) << "the echo stays off until the terminal is given back";
    EXPECT_EQ(put_back, "");
    rt::settle_late_report();
    expect_modes_as_before();
    EXPECT_EQ(left_for_the_shell(), "x");
}

TEST_F(OpenQuestion, WhereTheKernelRefusesToPutKeysBackNoQuestionIsAskedAndNoKeyRead) {
    refused = true;
    EXPECT_FALSE(rt::ask_cursor(tty, tty, false, std::chrono::milliseconds(20)));
    EXPECT_FALSE(rt::late_report_watched());
    EXPECT_EQ(from_tool(), "") << "a question whose answer would have to be read among the keys";
    expect_modes_as_before();
}

TEST_F(OpenQuestion, ATerminalThatAnswersOnlyTheAttributesCostsNothing) {
    answering = terminal;
    answer = "\x1b[?62;22c";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(rt::ask_cursor(tty, tty, false, std::chrono::milliseconds(2000)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_FALSE(rt::late_report_watched()) << "nothing is due any more";
    expect_modes_as_before();
}

TEST_F(OpenQuestion, BothAnswersInTimeGiveThePositionAndCloseTheQuestion) {
    answering = terminal;
    answer = "\x1b[4;17R\x1b[?1;2c";
    const auto at = rt::ask_cursor(tty, tty, false, std::chrono::milliseconds(2000));
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->row, 4);
    EXPECT_EQ(at->col, 17);
    EXPECT_FALSE(rt::late_report_watched());
    expect_modes_as_before();
}

TEST_F(OpenQuestion, AKeyThatComesWhileTheKeysGoBackStandsBehindThem) {
    // The kernel's own TIOCSTI (this test runs as root, which may use it on
    // a terminal that is not its own); a key from the terminal arrives
    // after the second key went back, as under fast typing.
    seam->insert_input = [](int fd, const char* byte) {
        const int rc = rt::real_sys.insert_input(fd, byte);
        if (byte != nullptr && ++inserted == 2 && !sent) {
            sent = true;
            const char late = 'z';
            if (write(master, &late, 1) != 1) return -1;
            // The key reaches the input queue, as one typed would.
            for (int i = 0; i < 1000; ++i) {
                int queued = 0;
                ioctl(fd, FIONREAD, &queued);
                if (queued >= 3) break;
                usleep(1000);
            }
        }
        return rc;
    };
    master = terminal;
    inserted = 0;
    sent = false;
    ask_unanswered();
    terminal_sends("abc\x1b[1;1R\x1b[?6c");
    rt::settle_late_report();
    expect_modes_as_before();
    EXPECT_EQ(left_for_the_shell(), "abcz");
}

TEST_F(OpenQuestion, NoSecondQuestionWhileOneIsOpen) {
    ask_unanswered();
    EXPECT_FALSE(rt::ask_cursor(tty, tty, false, std::chrono::milliseconds(20)));
    EXPECT_EQ(from_tool(), "") << "a second question would take the first one's answer";
}

TEST_F(OpenQuestion, TheKeyPromptTakesTheAnswerForNoKey) {
    ask_unanswered();
    EXPECT_EQ(rt::without_late_report("\x1b[4;"), "");
    // The prompt finds no more bytes for a while: the start is no key.
    EXPECT_EQ(rt::held_report_start(), "") << "a link that cut the answer in two ended the prompt";
    EXPECT_EQ(rt::without_late_report("2R\x1b[?6"), "") << "the whole answer, in two reads";
    EXPECT_EQ(rt::without_late_report("c"), "") << "the end of the answers";
    EXPECT_EQ(rt::without_late_report("\x1b[4;2R"), "\x1b[4;2R") << "once answered, a key is a key";
}

TEST_F(OpenQuestion, TheEscKeyAtTheKeyPromptIsAKeyOnceNoAnswerIsDue) {
    ask_unanswered();
    EXPECT_EQ(rt::without_late_report("\x1b"), "");
    // While the answers are due, an ESC may be the start of one.
    EXPECT_EQ(rt::held_report_start(), "");
    clock_shift_ns = std::chrono::nanoseconds(rt::report_bound).count() + 1'000'000'000;
    EXPECT_EQ(rt::held_report_start(), "\x1b");
}

TEST_F(OpenQuestion, AnAnswerBegunBeforeTheBoundIsTakenWholeAfterIt) {
    ask_unanswered();
    // The start of the answer comes just before the bound; a link that cut
    // it in two sends its rest after the bound.
    clock_shift_ns = std::chrono::nanoseconds(rt::report_bound).count() - 50'000'000;
    terminal_sends("\x1b[4;");
    rt::take_late_report();
    EXPECT_TRUE(rt::late_report_watched());
    std::thread rest([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const std::string bytes = "2R\x1b[?6c";
        EXPECT_EQ(write(terminal, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    });
    rt::settle_late_report();
    rest.join();
    EXPECT_EQ(put_back, "") << "the answer's start went back as keys";
    expect_modes_as_before();
    EXPECT_EQ(left_for_the_shell(), "") << "the answer's rest reached the shell";
}

TEST_F(OpenQuestion, ATerminalThatNeverAnswersIsWaitedForNoLongerThanTheBound) {
    ask_unanswered();
    // The question was asked nearly the bound ago: the end waits what is left.
    clock_shift_ns = std::chrono::nanoseconds(rt::report_bound).count() - 150'000'000;
    const auto started = std::chrono::steady_clock::now();
    rt::settle_late_report();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(30)) << "what is left of the bound";
    EXPECT_LT(waited, std::chrono::milliseconds(600));
    EXPECT_FALSE(rt::late_report_watched());
    expect_modes_as_before();
}

TEST_F(OpenQuestion, AStopWaitsForAnAnswerStillDueOnlyAMoment) {
    ask_unanswered();
    const auto started = std::chrono::steady_clock::now();
    rt::settle_late_report_for_stop();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LT(waited, std::chrono::milliseconds(200)) << "a stop is served within 200 ms";
    EXPECT_FALSE(rt::late_report_watched());
    expect_modes_as_before();
}

}  // namespace
