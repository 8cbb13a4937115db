// The run driver in-process, with the system-call seam driving what a test
// cannot make for real.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/run_driver.hpp"
#include "app/sites.hpp"
#include "rt/console/stream.hpp"
#include "rt/sys/sys.hpp"
#include "support/console_capture.hpp"
#include "support/expect.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

struct DriverRun {
    std::string console;
    rt::RunEnd end;
};

// Runs the driver inside `dir` and returns how it ended and what the console got. An end can come
// back as a return value or as a thrown RunEnd; both land in run.end, so a test need not know
// which.
DriverRun run_in(const ScratchDir& dir, std::string_view tail) {
    InDirectory in(dir.path());
    DriverRun run;
    CapturedConsole captured;
    rt::StreamDevice device(captured.output());
    rt::Console console(device);
    rt::Names names;
    rt::Channels channels(captured.output(), names);
    try {
        run.end = app::run_driver(tail, channels, console);
    } catch (const rt::RunEnd& end) {
        run.end = end;
    }
    // Outside the try, so it runs after either kind of end and before a test reads zoprant.out.
    channels.close_all({});
    run.console = captured.bytes();
    return run;
}

TEST(Driver, AWorkingCopyOfTwoGibibytesOverflowsBeforeTheOutputIsOpened) {
    ScratchDir dir;
    dir.write("brief.txt", "Hallo");
    dir.write("zoprant.out", "earlier");
    rt::SysOverride saved;
    saved->fstat = [](int fd, struct stat* st) {
        const int rc = rt::real_sys.fstat(fd, st);
        // The real fstat has filled in the rest; just the working copy's size is replaced. The
        // shift gives 2147483648, one above the largest signed 32-bit value, and its off_t operand
        // keeps it from being done in int.
        if (rc == 0 && fd_names(fd, "/zoprant.tmp")) st->st_size = off_t{1} << 31;
        return rc;
    };
    const DriverRun run = run_in(dir, "brief.txt /q");
    EXPECT_EQ(run.end.stop_code, rt::err::overflow);
    EXPECT_EQ(run.end.site.offset, app::site::length_records.offset);
    EXPECT_EQ(dir.read("zoprant.out"), "earlier");
}

TEST(Driver, ConvertsAndReportsInProcess) {
    ScratchDir dir;
    dir.write("brief.txt", "a\xC3\xA4");
    const DriverRun run = run_in(dir, "brief.txt /q");
    EXPECT_EQ(run.end.stop_code, rt::stop_code_normal);
    EXPECT_EQ(run.end.exit_status, 3);  // no table: the pair went out as the byte 0
    EXPECT_EQ(run.console, warning(195, 164));
    // The length 2 is needed: built from the literal alone, the string would end before its zero
    // byte.
    EXPECT_EQ(dir.read("zoprant.out"), std::string("a\0", 2));
}

}  // namespace
