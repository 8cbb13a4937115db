// The table maker's system calls through the seam: each failure of a table's
// write-out says so and leaves the old table whole and no temporary file
// behind, EINTR is retried where it is (close is not), and a standard output
// that cannot be written makes the maker fail.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "rt/sys/sys.hpp"
#include "support/scratch.hpp"
#include "tools/check/text_survey.hpp"
#include "tools/streams/seam_stream.hpp"
#include "tools/tables/table_file.hpp"

namespace {

using namespace testing_support;

// The calls a test fails or interrupts: each counts its calls, and its
// `fail_at`-th call (1 the first; 0 never) fails with `error` instead of
// being made. Only tests set these, one at a time.
enum class Kind { open, read, write, fsync, fchmod, rename, close };
struct Planned {
    Kind kind = Kind::open;
    int fail_at = 0;
    int error = 0;
    int fd = -1;  // for write: only calls on this descriptor count (-1 any)
};
Planned planned;
int calls = 0;

bool fails(Kind kind, int fd = -1) {
    if (planned.kind != kind || (planned.fd >= 0 && fd != planned.fd)) return false;
    if (++calls != planned.fail_at) return false;
    errno = planned.error;
    return true;
}

// Arms `plan` for its scope, with every call of the seam real but the
// planned one.
class Plan {
public:
    explicit Plan(const Planned& plan) {
        planned = plan;
        calls = 0;
        saved_->open = [](const char* path, int flags, mode_t mode) {
            return fails(Kind::open) ? -1 : rt::real_sys.open(path, flags, mode);
        };
        saved_->read = [](int fd, void* buf, size_t count) {
            return fails(Kind::read) ? ssize_t{-1} : rt::real_sys.read(fd, buf, count);
        };
        saved_->write = [](int fd, const void* buf, size_t count) {
            return fails(Kind::write, fd) ? ssize_t{-1} : rt::real_sys.write(fd, buf, count);
        };
        saved_->fsync = [](int fd) { return fails(Kind::fsync) ? -1 : rt::real_sys.fsync(fd); };
        saved_->fchmod = [](int fd, mode_t mode) { return fails(Kind::fchmod) ? -1 : rt::real_sys.fchmod(fd, mode); };
        saved_->rename = [](const char* from, const char* to) {
            return fails(Kind::rename) ? -1 : rt::real_sys.rename(from, to);
        };
        // A close that fails has closed all the same.
        saved_->close = [](int fd) {
            const bool failed = fails(Kind::close);
            const int result = rt::real_sys.close(fd);
            return failed ? -1 : result;
        };
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

private:
    rt::SysOverride saved_;
};

std::vector<std::string> entries(const ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    return names;
}

table_maker::Table some_table() {
    table_maker::Table table{};
    table[table::offset(0xC3, 0xA4)] = 0x84;
    return table;
}

TEST(MakerSeam, AFailedWriteOutLeavesTheOldTableWholeAndNoTemporaryFile) {
    struct Row {
        Kind kind;
        int error;
        const char* says;  // the start of the error text, after the file's name is cut off
    };
    const Row rows[] = {
        {Kind::open, EACCES, "cannot create a file in '"},
        {Kind::fchmod, EPERM, "cannot write '"},
        {Kind::write, ENOSPC, "cannot write '"},
        {Kind::write, EIO, "cannot write '"},
        {Kind::fsync, EIO, "cannot write '"},
        {Kind::close, EIO, "cannot write '"},
        {Kind::rename, EXDEV, "cannot replace '"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.says) + std::strerror(row.error));
        ScratchDir dir;
        dir.write("zoprant.bin", "old");
        std::string error;
        {
            const Plan plan({row.kind, 1, row.error});
            error = table_maker::write_table(some_table(), dir.file("zoprant.bin"));
        }
        EXPECT_TRUE(error.starts_with(row.says)) << error;
        EXPECT_TRUE(error.ends_with(std::string("': ") + std::strerror(row.error))) << error;
        EXPECT_EQ(dir.read("zoprant.bin"), "old");
        EXPECT_EQ(entries(dir), std::vector<std::string>{"zoprant.bin"});
    }
}

TEST(MakerSeam, EintrIsRetriedWhereTheErrnoTableSaysSoAndCloseIsNot) {
    // A write, open and fsync interrupted once: the table is written all the
    // same, with one call more.
    for (const Kind kind : {Kind::open, Kind::write, Kind::fsync}) {
        ScratchDir dir;
        int made = 0;
        {
            const Plan plan({kind, 1, EINTR});
            EXPECT_EQ(table_maker::write_table(some_table(), dir.file("t.bin")), "");
            made = calls;
        }
        EXPECT_EQ(made, 2) << static_cast<int>(kind);
        EXPECT_EQ(dir.read("t.bin").size(), table::file_bytes);
    }
    // A temporary name that someone has taken: the next one is tried.
    {
        ScratchDir dir;
        const Plan plan({Kind::open, 1, EEXIST});
        EXPECT_EQ(table_maker::write_table(some_table(), dir.file("t.bin")), "");
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(entries(dir), std::vector<std::string>{"t.bin"});
    }
    // A close that says EINTR has closed: not called again, and the table
    // that it cannot vouch for is refused.
    {
        ScratchDir dir;
        const Plan plan({Kind::close, 1, EINTR});
        EXPECT_TRUE(table_maker::write_table(some_table(), dir.file("t.bin")).starts_with("cannot write '"));
        EXPECT_EQ(calls, 1);
    }
    // Reads of a table and of a text.
    ScratchDir dir;
    dir.write("t.bin", std::string(100, 'x'));
    {
        const Plan plan({Kind::read, 1, EINTR});
        table_maker::TableFile file;
        EXPECT_EQ(table_maker::read_table(dir.file("t.bin"), file), "");
        EXPECT_EQ(file.bytes, 100u);
        EXPECT_EQ(file.table[99], 'x');
        EXPECT_EQ(calls, 3);  // the interrupted one, the 100 bytes, the end
    }
    {
        const Plan plan({Kind::read, 1, EIO});
        table_maker::TableFile file;
        EXPECT_EQ(table_maker::read_table(dir.file("t.bin"), file), "cannot read '" + dir.file("t.bin") + "': " +
                                                                     std::strerror(EIO));
    }
    dir.write("text.txt", "\xC3\xA4\n");
    const Plan plan({Kind::read, 1, EINTR});
    table_maker::TextFile text;
    table_maker::Survey survey;
    ASSERT_EQ(text.open(dir.file("text.txt")), "");
    EXPECT_EQ(text.survey(survey), "");
    EXPECT_EQ(survey.non_ascii, 1u);
}

TEST(MakerSeam, ASignalHandlerRemovesTheTemporaryFileWithTheRealCallNotTheSeams) {
    // The handler may run while a test has changed the seam's table: here
    // an unlink that removes nothing, and a write that ends the maker by
    // SIGTERM in the middle of the temporary file. The old table stays, and
    // no temporary file.
    ScratchDir dir;
    dir.write("zoprant.bin", "old");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rt::SysOverride seam;
        seam->unlink = [](const char*) { return 0; };
        seam->write = [](int fd, const void* buf, size_t count) {
            raise(SIGTERM);
            return rt::real_sys.write(fd, buf, count);
        };
        table_maker::write_table(some_table(), dir.file("zoprant.bin"));
        _exit(0);  // not reached: the signal ends the maker
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(dir.read("zoprant.bin"), "old");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"zoprant.bin"});
}

TEST(MakerSeam, AStandardOutputThatCannotBeWrittenIsAFailure) {
    // A stream of its own on a pipe, so that the test's own output is not
    // in the way; what it holds goes out at a flush.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    table_maker::SeamStream out(fds[1], 16);
    {
        const Plan plan({Kind::write, 2, EPIPE, fds[1]});
        out << "0123456789abcdef";  // fills the buffer: nothing written yet
        out << "x";                 // the first write-out, which gets through
        EXPECT_TRUE(out);
        out << "more";
        out.flush();                // the second, refused
        EXPECT_FALSE(out);
        EXPECT_EQ(calls, 2);
    }
    close(fds[1]);
    char got[64] = {};
    EXPECT_EQ(read(fds[0], got, sizeof got), 16);
    close(fds[0]);
    EXPECT_EQ(std::string(got, 16), "0123456789abcdef");
}

}  // namespace
