// One run per directory: the lock on the current directory, held, met as a
// sharing conflict, or gone without where the file system cannot lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "rt/files/directory_lock.hpp"
#include "rt/sys/sys.hpp"
#include "support/raised.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;
using rt::LockState;

constexpr rt::Site here{0x0049};

// Another run's hold on the directory: a lock of its own open of it.
class OtherRun {
public:
    // flock ties a lock to the open file description, not to the process, so this separate open
    // conflicts with the DirectoryLock under test although both live in one process.
    explicit OtherRun(const std::string& dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    OtherRun(const OtherRun&) = delete;
    OtherRun& operator=(const OtherRun&) = delete;
    ~OtherRun() { close(fd_); }
    // LOCK_NB makes a conflict come back at once as false; without it the call would wait for a
    // lock that this same thread holds, and the test would hang.
    bool lock() { return flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    int fd_;
};

TEST(DirectoryLock, HeldUntilGivenUpAndMetByAnotherRun) {
    ScratchDir dir;
    const InDirectory in(dir.path());
    {
        const rt::DirectoryLock lock;
        ASSERT_EQ(lock.state(), LockState::held);
        EXPECT_EQ(raised([&] { rt::check_directory_lock(lock.state(), here); }), 0);
        OtherRun other(dir.path());
        EXPECT_FALSE(other.lock()) << "a second run could take the directory";
    }
    // The block above has ended, and the first lock with it. This hold lasts to the end of the
    // test, so that `second` meets it.
    OtherRun other(dir.path());
    ASSERT_TRUE(other.lock()) << "the lock was not given up";
    const rt::DirectoryLock second;
    EXPECT_EQ(second.state(), LockState::held_by_another);
    EXPECT_EQ(raised([&] { rt::check_directory_lock(second.state(), here); }), rt::err::access_denied);
}

TEST(DirectoryLock, AFileSystemThatCannotLockLeavesTheRunUnlocked) {
    ScratchDir dir;
    const InDirectory in(dir.path());
    for (const int e : {ENOLCK, EINVAL, EBADF, EIO, EOPNOTSUPP}) {
        SCOPED_TRACE(e);
        // A lambda without captures can read a static but not the loop's e. The assignment is a
        // separate step because a static's initializer runs just once.
        static int injected = 0;
        injected = e;
        rt::SysOverride saved;
        saved->flock = [](int, int) {
            errno = injected;
            return -1;
        };
        const rt::DirectoryLock lock;
        EXPECT_EQ(lock.state(), LockState::unlocked);
        EXPECT_EQ(raised([&] { rt::check_directory_lock(lock.state(), here); }), 0);
    }
    // The other way to go without a lock: the directory's open is refused, before there is a
    // descriptor to lock.
    rt::SysOverride saved;
    saved->open = [](const char*, int, mode_t) {
        errno = EACCES;
        return -1;
    };
    EXPECT_EQ(rt::DirectoryLock().state(), LockState::unlocked);
}

}  // namespace
