// The fault matrix: a whole run in-process, with each kind of system call of
// the channels, the working copy and the console failing at its first, a
// middle and its last call, with each errno of the mapping, once with the
// output gathered and once unbatched (a gathered write of many blocks, or of
// many console bytes, is a cell of its own). Every cell must
// end with a notice the mapping explains and the right status, leave in
// zoprant.out exactly the bytes that were written out before the failure,
// and leave no descriptor open.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "app/run_driver.hpp"
#include "rt/sys/errno_map.hpp"
#include "rt/messages.hpp"
#include "support/fault_injection.hpp"
#include "rt/console/stream.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

const int mapped_errnos[] = {ENOENT, ENOTDIR, EACCES, EPERM,  EISDIR, ELOOP,  ENAMETOOLONG, EROFS,
                             ETXTBSY, EAGAIN, EBUSY,  EMFILE, ENFILE, ENOSPC, EDQUOT,       EFBIG,
                             ENOMEM, EIO,    ENXIO,  ENODEV, ENOMEDIUM, EMEDIUMTYPE, EPROTO};

int open_descriptors() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
    return count;
}

struct Outcome {
    int status = -1;
    std::string console;
    std::string output;
    bool output_exists = false;
    std::string working_copy;
    bool working_copy_exists = false;
    std::size_t written_out = 0;
    std::map<Call, int> calls;  // of each kind during the run
};

// A letter of several write-outs, with one pair the table leaves unmapped.
std::string letter() {
    std::string text;
    while (text.size() < 3000) text += "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen, Preis 5 \xE2\x82\xAC.\r\n";
    return text;
}

Outcome run_whole(const Fault& fault, bool gathered) {
    ScratchDir dir;
    dir.write("brief.txt", letter());
    dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
    dir.write("zoprant.out", "an earlier output");
    Outcome o;
    {
        const InDirectory in(dir.path());
        const int console_fd = open(dir.file("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        {
            InjectFault inject(fault);
            rt::Gather output(console_fd, gathered ? rt::Gather::Mode::gathered : rt::Gather::Mode::unbatched);
            rt::StreamDevice device(output);
            o.status = app::run_tool("brief.txt", device, rt::ConsoleFlags{});
            o.written_out = InjectFault::bytes_written_to("zoprant.out");
            for (const Call call : all_calls) o.calls[call] = InjectFault::calls_of(call);
        }
        close(console_fd);
    }
    o.console = dir.read("console");
    o.output_exists = dir.exists("zoprant.out");
    if (o.output_exists) o.output = dir.read("zoprant.out");
    o.working_copy_exists = dir.exists("zoprant.tmp");
    if (o.working_copy_exists) o.working_copy = dir.read("zoprant.tmp");
    return o;
}

// The message of an error notice at the end of the console, or "" for none.
std::string notice_message(const std::string& console) {
    const std::string tail = " in Zeile Keine Zeilennummer in Modul ZOPRANT  an Adresse ";
    const auto at = console.rfind(tail);
    if (at == std::string::npos) return "";
    const auto start = console.rfind("\r\n", at);
    return console.substr(start + 2, at - start - 2);
}

class FaultMatrix : public ::testing::TestWithParam<bool> {};

TEST_P(FaultMatrix, EveryCallEveryErrno) {
    const bool gathered = GetParam();
    const Outcome clean = run_whole(Fault{Call::open, 0, 0}, gathered);
    ASSERT_EQ(clean.status, 3) << clean.console;  // the euro sign is no CP850 character
    std::set<std::string> explained;  // every message the mapping can give
    for (const int e : mapped_errnos)
        for (const rt::FileOp op : {rt::FileOp::open_sequential, rt::FileOp::open_other, rt::FileOp::io, rt::FileOp::remove})
            explained.insert(std::string(rt::message_for(static_cast<std::uint16_t>(rt::run_error_for(e, op)))));
    explained.insert(std::string(rt::message_for(rt::err::bad_record)));
    explained.insert("STOP");

    int cells = 0;
    for (const Call call : all_calls) {
        const int n = clean.calls.at(call);
        if (n == 0) continue;
        for (const int nth : std::set<int>{1, (n + 1) / 2, n}) {
            for (const int e : mapped_errnos) {
                const std::string cell = call_name(call) + " #" + std::to_string(nth) + " of " + std::to_string(n) +
                                         ", errno " + std::to_string(e);
                SCOPED_TRACE(cell);
                const int before = open_descriptors();
                const Outcome o = run_whole(Fault{call, nth, e}, gathered);
                ++cells;
                EXPECT_EQ(open_descriptors(), before) << "a descriptor was left open";

                const std::string message = notice_message(o.console);
                if (message.empty()) {
                    // No notice: the failure was one the run may pass over (closing the
                    // copied input, a console write); the conversion is whole.
                    EXPECT_EQ(o.output, clean.output);
                    EXPECT_EQ(o.status, o.console == clean.console ? 3 : 1);
                } else {
                    EXPECT_TRUE(explained.count(message) != 0) << "unexplained notice: " << message;
                    EXPECT_EQ(o.status, 1);
                }
                // zoprant.out: untouched until its first write-out, then exactly what was written out.
                if (o.written_out == 0) {
                    EXPECT_TRUE(!o.output_exists || o.output == "an earlier output" || o.output.empty()) << o.output;
                } else {
                    EXPECT_EQ(o.output, clean.output.substr(0, o.written_out));
                }
                // The working copy: complete, absent or empty.
                EXPECT_TRUE(!o.working_copy_exists || o.working_copy.empty() || o.working_copy == letter());
            }
        }
    }
    EXPECT_GT(cells, 300);
}

INSTANTIATE_TEST_SUITE_P(Output, FaultMatrix, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Gathered" : "Unbatched"; });

}  // namespace
