// The signal layer in this process: the table of roles walked row by row,
// what was ignored stays ignored, every ending signal is kept, and the
// cursor report is taken exactly.
#include <gtest/gtest.h>
#include <signal.h>

#include "rt/base/signals.hpp"
#include "rt/console/terminal.hpp"

namespace {

// The dispositions as they were, and nothing left blocked or pending.
class Dispositions {
public:
    Dispositions() {
        for (std::size_t i = 0; i < std::size(numbers_); ++i) sigaction(numbers_[i], nullptr, &before_[i]);
        sigprocmask(SIG_SETMASK, nullptr, &mask_);
    }
    Dispositions(const Dispositions&) = delete;
    Dispositions& operator=(const Dispositions&) = delete;
    ~Dispositions() {
        rt::remove_signal_handlers();
        for (std::size_t i = 0; i < std::size(numbers_); ++i) sigaction(numbers_[i], &before_[i], nullptr);
        sigprocmask(SIG_SETMASK, &mask_, nullptr);
        rt::forget_signals();
    }

private:
    const int numbers_[7] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGTTOU, SIGCONT, SIGQUIT};
    struct sigaction before_[7] {};
    sigset_t mask_{};
};

bool ignored(int signal_number) {
    struct sigaction now {};
    sigaction(signal_number, nullptr, &now);
    return now.sa_handler == SIG_IGN;
}

TEST(SignalLayer, ASignalIgnoredAtTheStartStaysIgnored) {
    const Dispositions saved;
    signal(SIGHUP, SIG_IGN);
    rt::install_signal_handlers();
    EXPECT_TRUE(ignored(SIGHUP));
    EXPECT_FALSE(ignored(SIGINT));
    struct sigaction term {};
    sigaction(SIGTERM, nullptr, &term);
    EXPECT_EQ(term.sa_flags & SA_RESTART, 0) << "a blocked call must give way to the signal";
    rt::remove_signal_handlers();
    EXPECT_TRUE(ignored(SIGHUP));
}

TEST(SignalLayer, EveryEndingSignalIsKept) {
    const Dispositions saved;
    rt::install_signal_handlers();
    raise(SIGINT);
    raise(SIGHUP);
    EXPECT_EQ(rt::break_request, SIGINT);
    EXPECT_TRUE(rt::signal_pending(SIGHUP));
    // The key prompt swallows the break key; the hang-up behind it is the
    // break now, not lost.
    rt::swallow_interrupt();
    EXPECT_FALSE(rt::signal_pending(SIGINT));
    EXPECT_EQ(rt::break_request, SIGHUP);
    EXPECT_TRUE(rt::run_is_ending());
}

// Every row of the table: its disposition, a handler that no other caught
// signal interrupts (a nested SIGTERM once took the break request from a
// break that came first), and the role its arrival shows.
TEST(SignalLayer, EveryRowOfTheTableIsSetUpAndTakenAsItsRoleSays) {
    for (const rt::SignalRow& row : rt::signal_rows) {
        SCOPED_TRACE(row.number);
        const Dispositions saved;
        // The stop and the continue are only noted: nothing serves them here.
        rt::install_signal_handlers();
        struct sigaction now {};
        sigaction(row.number, nullptr, &now);
        if (!rt::caught(row.role)) {
            EXPECT_EQ(now.sa_handler, SIG_IGN);
            continue;
        }
        EXPECT_NE(now.sa_handler, SIG_DFL);
        EXPECT_NE(now.sa_handler, SIG_IGN);
        EXPECT_EQ(now.sa_flags & SA_RESTART, 0) << "a blocked call must give way to the signal";
        for (const rt::SignalRow& other : rt::signal_rows) {
            if (rt::caught(other.role)) {
                EXPECT_EQ(sigismember(&now.sa_mask, other.number), 1) << other.number;
            }
        }
        raise(row.number);
        EXPECT_TRUE(rt::signal_pending(row.number));
        for (const rt::RolePredicate role : {rt::ends_run, rt::gives_way_at_once, rt::waits_for_paused_output,
                                             rt::served_inside_write, rt::ends_at_next_poll})
            EXPECT_EQ(rt::arrived(role), role(row.role));
        EXPECT_EQ(rt::break_request, rt::ends_run(row.role) ? row.number : 0);
        EXPECT_EQ(rt::job_signal_request != 0, rt::served_inside_write(row.role));
        EXPECT_EQ(rt::run_is_ending(), rt::ends_at_next_poll(row.role));
        rt::forget_signals();
    }
}

TEST(SignalLayer, TheFirstEndingSignalIsTheBreakWhateverComesAfter) {
    const Dispositions saved;
    rt::install_signal_handlers();
    raise(SIGINT);
    raise(SIGTERM);
    raise(SIGHUP);
    EXPECT_EQ(rt::break_request, SIGINT);
}

TEST(CursorReply, TakenExactly) {
    struct Case {
        std::string reply;
        int row, col;  // 0: no position
    };
    const Case cases[] = {
        {"\x1b[12;40R", 12, 40},
        {"R\x1b[3;1R", 3, 1},            // a typed R before the answer does not end it
        {"x\x1b[7\x1b[9;2R", 9, 2},     // a broken start, then the answer
        {"\x1b[12;40", 0, 0},            // not yet complete
        {"\x1b[0;5R", 0, 0},
        {"\x1b[12345;1R", 0, 0},         // numbers of at most four digits
        {"\x1b[;5R", 0, 0},
        {"\x1b[5;5;5R", 0, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto at = rt::parse_cursor_reply(c.reply);
        if (c.row == 0) {
            EXPECT_FALSE(at.has_value());
        } else {
            ASSERT_TRUE(at.has_value());
            EXPECT_EQ(at->row, c.row);
            EXPECT_EQ(at->col, c.col);
        }
    }
}

}  // namespace
