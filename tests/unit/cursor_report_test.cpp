// The cursor position report taken exactly out of what a terminal sends,
// and a question left open: on a pseudo-terminal of the test's own, the
// late answer is discarded, the keys typed around it go back (or are lost
// where the kernel refuses), and the terminal's modes come back.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rt/console/cursor_report.hpp"
#include "rt/sys/sys.hpp"

namespace {

TEST(ReportScanner, TakesExactlyTheReportsAndHandsBackEveryOtherByteInItsOrder) {
    struct Case {
        std::string bytes;
        std::string others;
        std::vector<std::pair<int, int>> reports;
    };
    const Case cases[] = {
        {"\x1b[12;40R", "", {{12, 40}}},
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
        for (const char byte : c.bytes)
            if (scanner.take(byte, others)) reports.emplace_back(scanner.position().row, scanner.position().col);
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
        seam->insert_input = [](int, const char* byte) {
            if (refused) {
                errno = EIO;
                return -1;
            }
            put_back += *byte;
            return 0;
        };
    }
    void TearDown() override {
        // A question still open ends without its wait.
        seam->poll = [](struct pollfd* fds, nfds_t count, int) { return rt::real_sys.poll(fds, count, 0); };
        rt::settle_late_report();
        close(tty);
        close(terminal);
    }

    // Asks with a short wait that the terminal does not answer in.
    void ask_unanswered() {
        EXPECT_FALSE(rt::ask_cursor(tty, tty, false, std::chrono::milliseconds(20)));
        EXPECT_EQ(from_tool(), "\x1b[6n");
        EXPECT_TRUE(rt::late_report_watched);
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
    EXPECT_FALSE(rt::late_report_watched);
    EXPECT_EQ(put_back, GetParam().put_back);
    expect_modes_as_before();
    EXPECT_EQ(left_for_the_shell(), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AtTheEnd,
    ::testing::Values(LateAnswer{"AnswerAlone", "\x1b[7;9R", "", ""},
                      // Nothing typed before it: nothing after it is read.
                      LateAnswer{"KeysAfter", "\x1b[7;9Rpwd", "", "pwd"},
                      // Typed before it: what came after goes back behind them.
                      LateAnswer{"KeysBeforeAndAfter", "ls\x1b[7;9Rpwd", "lspwd", ""},
                      // An arrow key and a broken start are keys.
                      LateAnswer{"EscapeSequencesBefore", "\x1b[A\x1b[7\x1b[1;80R", "\x1b[A\x1b[7", ""}),
    [](const ::testing::TestParamInfo<LateAnswer>& answer) { return answer.param.name; });

TEST_F(OpenQuestion, TheKeyboardPollTakesTheAnswerAndTheLineModeComesBack) {
    ask_unanswered();
    rt::take_late_report();
    EXPECT_TRUE(rt::late_report_watched) << "no answer yet";
    terminal_sends("\x1b[");
    rt::take_late_report();
    terminal_sends("2;1Rx");
    rt::take_late_report();
    EXPECT_FALSE(rt::late_report_watched);
    struct termios now {};
    ASSERT_EQ(tcgetattr(tty, &now), 0);
    EXPECT_EQ(now.c_lflag & ICANON, before.c_lflag & ICANON);
    EXPECT_EQ(now.c_lflag & ECHO, 0u) << "the echo stays off until the terminal is given back";
    EXPECT_EQ(put_back, "");
    rt::settle_late_report();
    expect_modes_as_before();
    EXPECT_EQ(left_for_the_shell(), "x");
}

TEST_F(OpenQuestion, WhereTheKernelRefusesToPutKeysBackTheyAreLostAndTheEndGoesOn) {
    refused = true;
    ask_unanswered();
    terminal_sends("ab\x1b[1;1R");
    rt::settle_late_report();
    EXPECT_EQ(put_back, "");
    expect_modes_as_before();
}

TEST_F(OpenQuestion, NoSecondQuestionWhileOneIsOpen) {
    ask_unanswered();
    EXPECT_FALSE(rt::ask_cursor(tty, tty, false, std::chrono::milliseconds(20)));
    EXPECT_EQ(from_tool(), "") << "a second question would take the first one's answer";
}

TEST_F(OpenQuestion, TheKeyPromptTakesTheAnswerForNoKey) {
    ask_unanswered();
    EXPECT_EQ(rt::without_late_report("\x1b[4;"), "");
    EXPECT_EQ(rt::without_late_report("2R"), "") << "the whole answer, in two reads";
    EXPECT_EQ(rt::without_late_report("\x1b[4;2R"), "\x1b[4;2R") << "once answered, a key is a key";
}

TEST_F(OpenQuestion, TheEscKeyAtTheKeyPromptIsAKey) {
    ask_unanswered();
    EXPECT_EQ(rt::without_late_report("\x1b"), "");
    EXPECT_EQ(rt::held_report_start(), "\x1b");
}

TEST_F(OpenQuestion, ATerminalThatNeverAnswersIsWaitedForNoLongerThanTheBound) {
    ask_unanswered();
    static int longest = -1;
    longest = -1;
    seam->poll = [](struct pollfd* fds, nfds_t count, int timeout_ms) {
        longest = std::max(longest, timeout_ms);
        return rt::real_sys.poll(fds, count, 0);
    };
    rt::settle_late_report();
    EXPECT_GT(longest, 0);
    EXPECT_LE(longest, static_cast<int>(rt::report_bound.count()));
    expect_modes_as_before();
}

}  // namespace
