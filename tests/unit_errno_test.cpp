// Every errno row of the mapping, driven through the system-call seam on
// the operation that meets it.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "rt/files/channels.hpp"
#include "rt/sys/errno_map.hpp"
#include "support/console_capture.hpp"
#include "support/fault_injection.hpp"
#include "support/raised.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;
using rt::FileOp;
namespace err = rt::err;
// The call site every operation below is given. The tests compare error numbers only, so one value
// serves them all.
constexpr rt::Site here{0x0042};

// Calls rt::run_error_for directly, with no file and no system call. SeamTest below covers the way
// from a failing call to the raised error.
TEST(ErrnoMap, EveryRow) {
    struct Row {
        int errno_value;
        // The expected run error, one column for each FileOp. EMFILE, for example, is 67 on a
        // sequential open, 75 on another open or on io, and 53 on a remove.
        int open_sequential, open_other, io, remove;
    };
    // Plain numbers instead of the rt::err names, so changing a constant there does not move the
    // expectation with it.
    const Row rows[] = {
        {ENOENT, 76, 76, 75, 53},       {ENOTDIR, 76, 76, 75, 53},      {EACCES, 75, 75, 75, 75},
        {EPERM, 75, 75, 75, 75},        {EISDIR, 75, 75, 75, 75},       {ELOOP, 75, 75, 75, 75},
        {ENAMETOOLONG, 75, 75, 75, 75}, {EROFS, 70, 70, 70, 75},        {ETXTBSY, 70, 70, 70, 75},
        {EAGAIN, 70, 70, 70, 75},       {EBUSY, 70, 70, 70, 75},        {EMFILE, 67, 75, 75, 53},
        {ENFILE, 67, 75, 75, 53},       {ENOSPC, 67, 67, 61, 53},       {EDQUOT, 67, 67, 61, 53},
        {EFBIG, 75, 75, 61, 53},        {ENOMEM, 7, 7, 7, 53},          {EIO, 57, 57, 57, 53},
        {ENXIO, 68, 68, 68, 53},        {ENODEV, 68, 68, 68, 53},       {ENOMEDIUM, 71, 71, 71, 53},
        {EMEDIUMTYPE, 72, 72, 72, 53},  {EPROTO, 75, 75, 75, 53},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.errno_value);
        EXPECT_EQ(rt::run_error_for(r.errno_value, FileOp::open_sequential), r.open_sequential);
        EXPECT_EQ(rt::run_error_for(r.errno_value, FileOp::open_other), r.open_other);
        EXPECT_EQ(rt::run_error_for(r.errno_value, FileOp::io), r.io);
        EXPECT_EQ(rt::run_error_for(r.errno_value, FileOp::remove), r.remove);
    }
}

// The order of the members matters: `in` is built from dir's path, and destruction runs backwards,
// so the channel table goes first and the scratch directory last.
class SeamTest : public ::testing::Test {
protected:
    ScratchDir dir;
    InDirectory in{dir.path()};
    ChannelTable table;
    rt::Channels& channels = table.channels;
};

// Each row sets up its files and channel with real calls, arms one fault, and then runs the single
// branch its operation name selects.
TEST_F(SeamTest, EachOperationRaisesTheErrorOfItsErrno) {
    struct Row {
        // Selects the branch in the loop and, by its first word, the check at the end; a new name
        // needs a branch of its own.
        const char* operation;
        Call call;
        int errno_value;
        int expected;
    };
    // The same errno gives different errors by operation: ENOSPC is too_many_files on a create but
    // disk_full on a write-out. EINVAL and EOVERFLOW have no row in the table above and are
    // expected as bad_record.
    const Row rows[] = {
        {"open sequential", Call::open, EMFILE, err::too_many_files},
        {"open sequential", Call::open, EROFS, err::access_denied},
        {"open sequential", Call::open, EIO, err::device_io},
        {"open byte access", Call::open, EMFILE, err::path_access},
        {"open byte access", Call::open, ENOMEDIUM, err::not_ready},
        {"open byte access", Call::open, ENOMEM, err::out_of_memory},
        {"open records", Call::open, ENXIO, err::device_unavailable},
        {"create byte access", Call::open, ENOSPC, err::too_many_files},
        {"create byte access", Call::open, EACCES, err::path_access},
        {"read", Call::pread, EIO, err::device_io},
        {"read", Call::pread, EINVAL, err::bad_record},
        {"read", Call::pread, EAGAIN, err::access_denied},
        {"write-out", Call::write, ENOSPC, err::disk_full},
        {"write-out", Call::write, EFBIG, err::disk_full},
        {"write-out", Call::write, EIO, err::device_io},
        {"write-out", Call::write, EROFS, err::access_denied},
        {"write-out", Call::ftruncate, EIO, err::device_io},
        {"close", Call::close, EIO, err::device_io},
        {"length", Call::fstat, EOVERFLOW, err::bad_record},
        {"length", Call::fstat, EIO, err::device_io},
        {"delete", Call::unlink, EACCES, err::path_access},
        {"delete", Call::unlink, EBUSY, err::path_access},
        {"delete", Call::unlink, EIO, err::file_not_found},
    };
    for (const Row& r : rows) {
        const std::string what = std::string(r.operation) + " " + call_name(r.call) + " errno " + std::to_string(r.errno_value);
        SCOPED_TRACE(what);
        // All rows share one directory, so the files are put back each time. "new" must be
        // missing, or the create rows would open it instead.
        dir.write("in", std::string(2000, 'i'));
        dir.write("gone", "x");
        dir.write("out", "an earlier output");  // not empty: the first write-out cuts it
        unlink(dir.file("new").c_str());
        // A table for each row, because the read and length rows leave channel 1 open.
        ChannelTable fresh;
        rt::Channels& ch = fresh.channels;
        const std::string op = r.operation;
        // The channel opened as preparation: 1 for reading, 2 for writing, 0 for none.
        int fd_channel = 0;
        if (op == "read" || op == "length") ch.open_byte_access("in", fd_channel = 1, here);
        if (op == "write-out" || op == "close") {
            ch.open_sequential("out", fd_channel = 2, here);
            // Three bytes stay in the buffer, so the write-out happens only in the close below,
            // after the fault is armed.
            ch.write(2, "abc", here);
        }
        // Armed after the preparation, so the opens above are not counted and the 1 means the
        // first such call of the operation under test.
        InjectFault fault({r.call, 1, r.errno_value});
        // Stays 0 if no branch matches or nothing is raised, and the comparison below then fails.
        int got = 0;
        char var[1];
        if (op == "open sequential") got = raised([&] { ch.open_sequential("in", 2, here); });
        if (op == "open byte access") got = raised([&] { ch.open_byte_access("in", 3, here); });
        if (op == "open records") got = raised([&] { ch.open_records("in", 1, here); });
        if (op == "create byte access") {
            // The open of the missing file is real; the create is the injected second call.
            InjectFault second({r.call, 2, r.errno_value});
            got = raised([&] { ch.open_byte_access("new", 3, here); });
        }
        if (op == "read") got = raised([&] { ch.read_at(1, 1, var, here); });
        if (op == "length") got = raised([&] { ch.length(1, here); });
        // One close writes out the buffer, cuts the old contents and closes the descriptor; the
        // row's call decides which of these steps fails.
        if (op == "write-out" || op == "close") got = raised([&] { ch.close(2, here); });
        if (op == "delete") got = raised([&] { rt::delete_if_exists(fresh.names, "gone", here); });
        EXPECT_EQ(got, r.expected);
        if (fd_channel == 2) {
            EXPECT_FALSE(ch.is_open(2)) << "a failed closing frees the channel";
        }
        // A failed open must not leave its channel taken. The rows use channels 1 to 3, so all
        // three are checked.
        if (op.starts_with("open") || op.starts_with("create")) {
            EXPECT_FALSE(ch.is_open(1));
            EXPECT_FALSE(ch.is_open(2));
            EXPECT_FALSE(ch.is_open(3));
        }
    }
}

TEST_F(SeamTest, RecordsFallBackThroughWriteOnlyToReadOnly) {
    dir.write("f", "abc");
    {
        // Only the first open fails, so the second attempt, for writing only, succeeds.
        InjectFault fault({Call::open, 1, EACCES});
        channels.open_records("f", 1, here);
    }
    EXPECT_EQ(channels.access(1), rt::Access::write_only);
    channels.close(1, here);
    // With the last flag the later opens fail too; a single failure would end in write_only, as
    // above. The error comes once no attempt is left.
    InjectFault fault({Call::open, 1, EACCES, true});
    EXPECT_EQ(raised([&] { channels.open_records("f", 1, here); }), err::path_access);
}

// Buffers hold 512 bytes: 1324 bytes make two write-outs (1024) and leave 300. The close gets 100
// of those out, so the file ends at 1124 bytes.
TEST_F(SeamTest, FullDiskKeepsWhatFittedAndFreesTheChannel) {
    ChannelTable unbatched(rt::Gather::Mode::unbatched);  // the third write-out is the third write
    rt::Channels& plain = unbatched.channels;
    plain.open_sequential("out", 2, here);
    for (int i = 0; i < 1324; ++i) plain.write(2, "x", here);  // two write-outs, 300 bytes buffered
    // The third write-out gets 100 bytes in, then the disk is full.
    static int writes = 0;
    // The replacement must convert to a plain function pointer and so cannot capture; its counter
    // is static and is reset in case the test is repeated in one process.
    writes = 0;
    // Has to come before the assignment to rt::sys.write, so that what it puts back at the end of
    // the scope is the real call.
    rt::SysOverride saved;
    rt::sys.write = [](int fd, const void* b, size_t n) -> ssize_t {
        // A short write is no error: the write loop must come back with the other 200 bytes, and
        // only that second call meets ENOSPC.
        if (++writes == 1) return rt::real_sys.write(fd, b, std::min<size_t>(n, 100));
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(raised([&] { plain.close(2, here); }), err::disk_full);
    EXPECT_FALSE(plain.is_open(2));
    EXPECT_EQ(dir.read("out").size(), 1024u + 100u);
    // The replaced write is still in place, so another try at the 200 lost bytes would raise
    // disk_full again.
    EXPECT_EQ(raised([&] { plain.close_all(here); }), 0);  // not met again
}

// EINTR has no row in the mapping. Each fault hits one call only, so the repeated call succeeds
// and no error is raised.
TEST_F(SeamTest, InterruptedCallsAreRetried) {
    dir.write("f", "abc");
    {
        InjectFault fault({Call::open, 1, EINTR});
        channels.open_byte_access("f", 1, here);
    }
    InjectFault fault({Call::pread, 1, EINTR});
    char var[1];
    // Positions count from 1, so position 2 of "abc" is 'b'.
    channels.read_at(1, 2, var, here);
    EXPECT_EQ(var[0], 'b');
}

}  // namespace
