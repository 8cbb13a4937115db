// The closing of a written regular file waits for nothing the run's signals
// could interrupt: a network file system reports a failed write-back in its
// close, and a close that a signal interrupted is done without the report.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>

#include "rt/sys/close_file.hpp"
#include "rt/sys/sys.hpp"

namespace {

bool term_blocked_at_close = false;
int close_errno = 0;

int seam_close(int fd) {
    sigset_t now;
    sigprocmask(SIG_SETMASK, nullptr, &now);
    term_blocked_at_close = sigismember(&now, SIGTERM) == 1;
    rt::real_sys.close(fd);
    if (close_errno == 0) return 0;
    errno = close_errno;
    return -1;
}

TEST(CloseFile, AWrittenFilesCloseIsNotInterruptedAndReportsItsFailure) {
    struct Case {
        bool regular;
        int failure;
        bool blocked;
        int reported;
    };
    for (const Case c : {Case{.regular = true, .failure = 0, .blocked = true, .reported = 0},
                         Case{.regular = true, .failure = EIO, .blocked = true, .reported = EIO},
                         Case{.regular = true, .failure = EINTR, .blocked = true, .reported = 0},
                         Case{.regular = false, .failure = 0, .blocked = false, .reported = 0},
                         Case{.regular = false, .failure = EINTR, .blocked = false, .reported = 0}}) {
        SCOPED_TRACE(std::string(c.regular ? "regular" : "device") + ", errno " + std::to_string(c.failure));
        rt::SysOverride seam;
        seam->close = seam_close;
        close_errno = c.failure;
        const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(rt::close_file(fd, c.regular), c.reported);
        EXPECT_EQ(term_blocked_at_close, c.blocked);
        sigset_t after;
        sigprocmask(SIG_SETMASK, nullptr, &after);
        EXPECT_EQ(sigismember(&after, SIGTERM), 0) << "the mask is put back";
    }
}

}  // namespace
