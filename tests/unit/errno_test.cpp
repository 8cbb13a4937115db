// Every errno row of the mapping, driven through the system-call seam on
// the operation that meets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "rt/files/channels.hpp"
#include "rt/sys/errno_map.hpp"
#include "support/console_capture.hpp"
#include "support/errnos.hpp"
#include "support/fault_injection.hpp"
#include "support/raised.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;
using rt::FileOp;
namespace err = rt::err;
// The tests here compare error numbers, not places, so one site serves for all the calls.
constexpr rt::Site here{0x0042};

// One errno can give a different error for each kind of operation, so a row holds four expected
// numbers. EMFILE, for instance, is 67 for a sequential open but 75 for another open or for
// input/output, and 53 for a delete.
TEST(ErrnoMap, EveryRow) {
    struct Row {
        int errno_value;
        int open_sequential, open_other, io, remove;
    };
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
    // Guards the table itself: an errno added to mapped_errnos without a row here fails the test
    // instead of going unchecked.
    for (const int e : mapped_errnos)
        EXPECT_TRUE(std::any_of(std::begin(rows), std::end(rows), [&](const Row& r) { return r.errno_value == e; }))
            << "no row for errno " << e;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.errno_value);
        EXPECT_EQ(rt::run_error_for(r.errno_value, FileOp::open_sequential), r.open_sequential);
        EXPECT_EQ(rt::run_error_for(r.errno_value, FileOp::open_other), r.open_other);
        EXPECT_EQ(rt::run_error_for(r.errno_value, FileOp::io), r.io);
        EXPECT_EQ(rt::run_error_for(r.errno_value, FileOp::remove), r.remove);
    }
}

// The member order matters. The directory must exist before `in` enters it, and `channels` refers
// into `table`. Destruction runs the other way: the table goes first, then `in`, and the scratch
// directory last.
class SeamTest : public ::testing::Test {
protected:
    ScratchDir dir;
    InDirectory in{dir.path()};
    ChannelTable table;
    rt::Channels& channels = table.channels;
};

TEST_F(SeamTest, EachOperationRaisesTheErrorOfItsErrno) {
    // Each operation on fresh channels: what comes before the failing call,
    // and the operation that makes it.
    using Operation = void (*)(ChannelTable&);
    // Plain function pointers, so the lambdas cannot capture; each gets the table it works on as
    // its argument. `prepare` runs with the real calls, and just `act` runs under the fault.
    struct Operations {
        const char* what;
        Operation prepare;
        Operation act;
    };
    const Operation nothing = [](ChannelTable&) {};
    const Operations open_sequential{"open sequential", nothing,
                                     [](ChannelTable& t) { t.channels.open_sequential("in", 2, here); }};
    const Operations open_byte_access{"open byte access", nothing,
                                      [](ChannelTable& t) { t.channels.open_byte_access("in", 3, here); }};
    const Operations open_records{"open records", nothing,
                                  [](ChannelTable& t) { t.channels.open_records("in", 1, here); }};
    // The open of the missing file is real; the create is the second call.
    const Operations create_byte_access{"create byte access", nothing,
                                        [](ChannelTable& t) { t.channels.open_byte_access("new", 3, here); }};
    // The channel is opened in `prepare`, so that the fault meets the read and not the open before
    // it.
    const Operations read{"read", [](ChannelTable& t) { t.channels.open_byte_access("in", 1, here); },
                          [](ChannelTable& t) {
                              char var[1];
                              t.channels.read_at(1, 1, var, here);
                          }};
    const Operations length{"length", read.prepare, [](ChannelTable& t) { t.channels.length(1, here); }};
    // Three bytes do not fill a block, so they stay buffered until the close. That is why a
    // failing write, ftruncate or close all come out of the same `act`.
    const Operations close_output{"write-out at the closing",
                                  [](ChannelTable& t) {
                                      t.channels.open_sequential("out", 2, here);
                                      t.channels.write(2, "abc", here);
                                  },
                                  [](ChannelTable& t) { t.channels.close(2, here); }};
    const Operations remove{"delete", nothing, [](ChannelTable& t) { rt::delete_if_exists(t.names, "gone", here); }};
    struct Row {
        // A reference, not a copy: the check at the end of the loop tells the operations apart by
        // their addresses.
        const Operations& operation;
        Call call;
        int errno_value;
        int expected;
        int nth = 1;  // the failing call among those of its kind
    };
    const Row rows[] = {
        {open_sequential, Call::open, EMFILE, err::too_many_files},
        {open_sequential, Call::open, EROFS, err::access_denied},
        {open_sequential, Call::open, EIO, err::device_io},
        {open_byte_access, Call::open, EMFILE, err::path_access},
        {open_byte_access, Call::open, ENOMEDIUM, err::not_ready},
        {open_byte_access, Call::open, ENOMEM, err::out_of_memory},
        {open_records, Call::open, ENXIO, err::device_unavailable},
        {create_byte_access, Call::open, ENOSPC, err::too_many_files, 2},
        {create_byte_access, Call::open, EACCES, err::path_access, 2},
        {read, Call::pread, EIO, err::device_io},
        {read, Call::pread, EINVAL, err::bad_record},
        {read, Call::pread, EAGAIN, err::access_denied},
        {close_output, Call::write, ENOSPC, err::disk_full},
        {close_output, Call::write, EFBIG, err::disk_full},
        {close_output, Call::write, EIO, err::device_io},
        {close_output, Call::write, EROFS, err::access_denied},
        {close_output, Call::ftruncate, EIO, err::device_io},
        {close_output, Call::close, EIO, err::device_io},
        {length, Call::fstat, EOVERFLOW, err::bad_record},
        {length, Call::fstat, EIO, err::device_io},
        {remove, Call::unlink, EACCES, err::path_access},
        {remove, Call::unlink, EBUSY, err::path_access},
        {remove, Call::unlink, EIO, err::file_not_found},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.operation.what) + " " + call_name(r.call) + " errno " + std::to_string(r.errno_value));
        // The files are made anew for each row, because an operation may have changed or deleted
        // them in the row before.
        dir.write("in", std::string(2000, 'i'));
        dir.write("gone", "x");
        dir.write("out", "an earlier output");  // not empty: the first write-out cuts it
        // A "new" left over from an earlier row would be found by the first open, and there would
        // be no second open to fail. The result is ignored because the file is often not there.
        unlink(dir.file("new").c_str());
        ChannelTable fresh;
        r.operation.prepare(fresh);
        int got = 0;
        {
            // Armed after `prepare`, so that the calls made there go through and are not counted.
            // For `length`, the first fstat met is thus the one that asks for the length, not one
            // made while opening.
            InjectFault fault({r.call, r.nth, r.errno_value});
            got = raised([&] { r.operation.act(fresh); });
        }
        EXPECT_EQ(got, r.expected);
        // A failed open leaves its number free; a failed closing frees its channel.
        if (&r.operation != &read && &r.operation != &length) {
            for (const int number : {1, 2, 3}) EXPECT_FALSE(fresh.channels.is_open(number));
        }
    }
}

TEST_F(SeamTest, RecordsFallBackThroughWriteOnlyToReadOnly) {
    dir.write("f", "abc");
    {
        // Just the first open is refused, the one for reading and writing. The next attempt, write
        // only, is real and succeeds.
        InjectFault fault({Call::open, 1, EACCES});
        channels.open_records("f", 1, here);
    }
    EXPECT_EQ(channels.access(1), rt::Access::write_only);
    channels.close(1, here);
    // The last field keeps the refusal in force for the later opens too. With the first alone
    // refused, the open would succeed as it did above; here each fallback fails and the error
    // comes out.
    InjectFault fault({Call::open, 1, EACCES, true});
    EXPECT_EQ(raised([&] { channels.open_records("f", 1, here); }), err::path_access);
}

TEST_F(SeamTest, FullDiskKeepsWhatFittedAndFreesTheChannel) {
    ChannelTable unbatched(rt::Gather::Mode::unbatched);  // the third write-out is the third write
    rt::Channels& plain = unbatched.channels;
    plain.open_sequential("out", 2, here);
    // 1324 is 2 * 512 + 300. The two full blocks go out through the real write, since the override
    // is set only after this loop; the 300 bytes are left for the close.
    for (int i = 0; i < 1324; ++i) plain.write(2, "x", here);  // two write-outs, 300 bytes buffered
    // The third write-out gets 100 bytes in, then the disk is full.
    static int writes = 0;
    // Static because a lambda without captures must reach it, and set back here so that a repeated
    // run of the test in one process counts from zero again.
    writes = 0;
    rt::SysOverride saved;
    saved->write = [](int fd, const void* b, size_t n) -> ssize_t {
        // A short write: 100 of the 300 bytes are taken and no error is reported. The disk shows
        // itself full just when the remaining 200 are tried, at the second call.
        if (++writes == 1) return rt::real_sys.write(fd, b, std::min<size_t>(n, 100));
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(raised([&] { plain.close(2, here); }), err::disk_full);
    EXPECT_FALSE(plain.is_open(2));
    // The two blocks written earlier and the part of the third that fitted, 1124 bytes in all; the
    // other 200 are lost.
    EXPECT_EQ(dir.read("out").size(), 1024u + 100u);
    // The failed close has freed the channel and dropped its buffer, so closing everything does
    // not try the 200 bytes again, although the failing write is still in force.
    EXPECT_EQ(raised([&] { plain.close_all(here); }), 0);  // not met again
}

}  // namespace
