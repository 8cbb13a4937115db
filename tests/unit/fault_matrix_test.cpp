// The fault matrix: a whole run in-process, with each kind of system call of
// the channels, the working copy and the console failing, on each file it is
// made on, at its first, a middle and its last call there, with each errno
// of the mapping, once with the output gathered and once unbatched (a
// gathered write of many blocks, or of many console bytes, is a cell of its
// own). Every cell must end with the notice of its call and errno (the
// message that the errno table gives for that kind of call, at the code
// location of the step that made it), or with none where the run passes
// over the failure, and with the right status; leave in zoprant.out exactly
// the bytes that were written out before the failure; and leave no
// descriptor open. What each call was doing comes from the clean run: its
// file, and its place among the calls of its kind on that file. And the
// calls that set up the room a hand-over reorders into, failing: the run
// keeps the unbatched order; and the calls that set up the give-way's timer,
// failing: an end while the console waits still ends the run soon.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "app/run_driver.hpp"
#include "app/sites.hpp"
#include "rt/sys/errno_map.hpp"
#include "rt/messages.hpp"
#include "rt/base/signals.hpp"
#include "rt/termination.hpp"
#include "support/errnos.hpp"
#include "support/expect.hpp"
#include "support/fault_injection.hpp"
#include "rt/console/stream.hpp"
#include "support/run_binary.hpp"
#include "support/real_objects.hpp"
#include "support/scratch.hpp"
#include "support/seam_disk.hpp"

namespace {

using namespace testing_support;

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
    std::vector<TracedCall> trace;  // every call of the run
};

// A letter of several write-outs, with a pair in every line that the table
// leaves unmapped (the euro sign).
std::string letter() {
    std::string text;
    // An empty line after each: the first write-out falls due at a pair's
    // table byte, the third at a plain byte.
    while (text.size() < 3000) text += "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen, Preis 5 \xE2\x82\xAC.\r\n\r\n";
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
            o.trace = InjectFault::trace();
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

using rt::FileOp;
namespace site = app::site;

// What a cell must show.
struct Expected {
    enum { notice, none, console_lost } end = none;
    std::string notice_bytes;  // for `notice`: the console's last bytes
};

Expected error_at(int number, rt::Site at) {
    return {Expected::notice, notice(rt::message_for(static_cast<std::uint16_t>(number)), rt::code_location(at))};
}

// The working copy was not made: the run finds an empty one.
Expected no_copy() {
    return {Expected::notice, "Keine Datei vorhanden!\r\n\r\n" + notice("STOP", rt::code_location(site::stop_no_file))};
}

// The code location of each write-out of zoprant.out: a block falls due
// with the byte after it, at that byte's write (a pair's table byte, or a
// plain byte); the last goes out at the closing.
std::vector<rt::Site> write_out_sites(const std::string& input) {
    std::vector<bool> from_table;  // for each output byte
    unsigned pending = 0;
    for (const char c : input) {
        const auto byte = static_cast<unsigned char>(c);
        if (pending != 0) {
            from_table.push_back(true);
            pending = 0;
        } else if (byte > 193) {
            pending = byte;
        } else {
            from_table.push_back(false);
        }
    }
    std::vector<rt::Site> sites;
    for (std::size_t next = 512; next < from_table.size() + 512; next += 512)
        sites.push_back(next >= from_table.size() ? site::close_output
                        : from_table[next]        ? site::write_table_byte
                                                  : site::write_byte);
    return sites;
}

// An open for records that is refused tries write only, then read only.
bool refusal(int e) { return e == EACCES || e == EPERM || e == EROFS || e == ETXTBSY; }

// What the run must show when the call `c` of the clean run fails with
// `e`; `earlier` calls of its kind were made on its file before it.
Expected expected_for(const TracedCall& c, int earlier, int e, const std::vector<rt::Site>& write_outs) {
    // An open that does not find its file creates it and opens it again:
    // here the file is there, so that open goes through.
    const auto opening = [&](FileOp op, rt::Site at) {
        return e == ENOENT ? Expected{} : error_at(rt::run_error_for(e, op), at);
    };
    const auto io = [&](rt::Site at) { return error_at(rt::run_error_for(e, FileOp::io), at); };

    // Closing the copied input is passed over.
    if (c.name == "brief.txt") return c.call == Call::close ? Expected{} : no_copy();
    if (c.name == "zoprant.tmp") {
        switch (c.call) {
        case Call::open:
            if ((c.flags & O_CREAT) != 0) return no_copy();
            if ((c.flags & O_ACCMODE) == O_RDWR)
                return refusal(e) ? Expected{} : opening(FileOp::open_other, site::open_copy_records);
            return opening(FileOp::open_other, site::open_copy_bytes);
        case Call::fstat: {
            // The new copy's mode (a failure leaves it as the umask made it),
            // opening for records, its length, opening for byte access, its length.
            const Expected in_order[] = {Expected{},
                                         error_at(rt::run_error_for(e, FileOp::open_other), site::open_copy_records),
                                         io(site::length_records),
                                         error_at(rt::run_error_for(e, FileOp::open_other), site::open_copy_bytes),
                                         io(site::length_bytes)};
            if (earlier < 5) return in_order[earlier];
            break;
        }
        case Call::close:
            // The copy's own closing (of a second descriptor: the copy stays
            // open for its channels), then the byte access's, its last.
            if (earlier == 0) return no_copy();
            if (earlier == 1) return io(site::close_copy);
            break;
        case Call::copy_file_range:
        case Call::write: return no_copy();
        // The cut at the copy's own length that gives back its file system's
        // room set aside for growth: a failure there is passed over.
        case Call::ftruncate: return Expected{};
        case Call::pread: return io(site::read_copy);
        default: break;
        }
    } else if (c.name == "zoprant.out") {
        switch (c.call) {
        case Call::open: return opening(FileOp::open_sequential, site::open_output);
        case Call::fstat: return error_at(rt::run_error_for(e, FileOp::open_sequential), site::open_output);
        case Call::write: return io(write_outs.at(c.offset / 512));
        // The cut at the first write-out; later cuts at the file's own length
        // give back room reserved ahead, and a failure there is passed over.
        case Call::ftruncate: return earlier == 0 ? io(write_outs.at(0)) : Expected{};
        case Call::close: return io(site::close_output);
        default: break;
        }
    } else if (c.name == "zoprant.bin") {
        switch (c.call) {
        case Call::open: return opening(FileOp::open_other, site::open_table);
        case Call::fstat: return error_at(rt::run_error_for(e, FileOp::open_other), site::open_table);
        case Call::pread: return io(site::read_table);
        case Call::close: return io(site::close_all);
        default: break;
        }
    } else if (c.name.empty()) {
        // The console: a write that fails loses its bytes (one that would
        // block is waited for); its file is asked whether it shares the disk.
        // A disk that refuses a page of a write once takes the rest a block
        // at a time, as one-byte writes would have found it.
        if (c.call == Call::write)
            return e == EAGAIN || e == ENOSPC || e == EDQUOT ? Expected{} : Expected{Expected::console_lost, {}};
        if (c.call == Call::fstat) return {};
    }
    ADD_FAILURE() << "a call this matrix does not know: " << call_name(c.call) << " on \"" << c.name << "\"";
    return {};
}

class FaultMatrix : public ::testing::TestWithParam<bool> {};

TEST_P(FaultMatrix, EveryCallEveryErrno) {
    const bool gathered = GetParam();
    const Outcome clean = run_whole(Fault{Call::open, 0, 0}, gathered);
    ASSERT_EQ(clean.status, 3) << clean.console;  // the euro sign is no CP850 character
    const std::vector<rt::Site> write_outs = write_out_sites(letter());
    ASSERT_EQ(write_outs.size(), (clean.output.size() + 511) / 512);
    ASSERT_EQ(write_outs.front().offset, site::write_table_byte.offset);

    // Each call of the clean run, by its kind and file, in order.
    std::map<std::pair<Call, std::string>, std::vector<const TracedCall*>> calls;
    for (const TracedCall& c : clean.trace) calls[{c.call, c.name}].push_back(&c);
    ASSERT_TRUE(calls.count({Call::write, "zoprant.out"}) != 0) << "no write-out in the clean run";

    int cells = 0;
    for (const auto& [kind_and_file, made] : calls) {
        const auto& [call, file] = kind_and_file;
        const int n = static_cast<int>(made.size());
        for (const int nth : std::set<int>{1, (n + 1) / 2, n}) {
            for (const int e : mapped_errnos) {
                SCOPED_TRACE(call_name(call) + " #" + std::to_string(nth) + " of " + std::to_string(n) + " on \"" +
                             file + "\", errno " + std::to_string(e));
                const TracedCall& made_nth = *made[static_cast<std::size_t>(nth - 1)];
                const Expected expected = expected_for(made_nth, nth - 1, e, write_outs);
                const int before = open_descriptors();
                Fault fault{call, nth, e};
                fault.only_file = file;
                const Outcome o = run_whole(fault, gathered);
                ++cells;
                EXPECT_EQ(open_descriptors(), before) << "a descriptor was left open";

                switch (expected.end) {
                case Expected::notice:
                    EXPECT_TRUE(o.console.ends_with(expected.notice_bytes))
                        << "expected the notice " << ::testing::PrintToString(expected.notice_bytes)
                        << "\nat the end of "
                        << ::testing::PrintToString(o.console.substr(std::max<std::size_t>(o.console.size(), 200) - 200));
                    EXPECT_EQ(o.status, 1);
                    break;
                case Expected::none:
                    // Passed over: the conversion and its console are whole.
                    EXPECT_EQ(o.console, clean.console);
                    EXPECT_EQ(o.output, clean.output);
                    EXPECT_EQ(o.status, 3);
                    break;
                case Expected::console_lost:
                    // A console write lost: no notice, the conversion whole, the status says so.
                    EXPECT_LT(o.console.size(), clean.console.size());
                    EXPECT_EQ(o.console.find(" in Zeile Keine Zeilennummer"), std::string::npos) << o.console;
                    EXPECT_EQ(o.output, clean.output);
                    EXPECT_EQ(o.status, 1);
                    break;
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
    EXPECT_GT(cells, 600);
}

// Each call of the clean run interrupted once (EINTR): the run is the clean
// run, and the call was made once more, except a close, which closed all
// the same and is not made again.
TEST_P(FaultMatrix, EveryCallInterruptedOnceIsMadeAgainButAClose) {
    const bool gathered = GetParam();
    const Outcome clean = run_whole(Fault{Call::open, 0, 0}, gathered);
    std::map<std::pair<Call, std::string>, int> made;
    for (const TracedCall& c : clean.trace) ++made[{c.call, c.name}];
    for (const auto& [kind_and_file, n] : made) {
        const auto& [call, file] = kind_and_file;
        for (const int nth : std::set<int>{1, (n + 1) / 2, n}) {
            SCOPED_TRACE(call_name(call) + " #" + std::to_string(nth) + " of " + std::to_string(n) + " on \"" + file +
                         "\" interrupted");
            Fault fault{call, nth, EINTR};
            fault.only_file = file;
            const Outcome o = run_whole(fault, gathered);
            EXPECT_EQ(o.status, clean.status);
            EXPECT_EQ(o.console, clean.console);
            EXPECT_EQ(o.output, clean.output);
            EXPECT_EQ(o.working_copy, clean.working_copy);
            const auto calls = std::count_if(o.trace.begin(), o.trace.end(),
                                             [&](const TracedCall& c) { return c.call == call && c.name == file; });
            EXPECT_EQ(calls, n + (call == Call::close ? 0 : 1));
        }
    }
}

// ---- The set-up of the room a hand-over reorders into, failing: room
// that cannot be taken ahead (the file system cannot, has no room, the call
// is missing), a console whose flags or position cannot be read. Each leaves
// the run as the unbatched run leaves it, on a disk where the order shows
// (the console a file on the same disk), at every room across the run.

struct SetUpFailure {
    const char* name;
    SetUpCall call;
    int errno_value;
    int nth = 0;  // 0: every call
};

std::ostream& operator<<(std::ostream& out, const SetUpFailure& f) { return out << f.name; }

const SetUpFailure set_up_failures[] = {
    {"FallocateUnsupported", SetUpCall::fallocate, EOPNOTSUPP},
    {"FallocateNoRoom", SetUpCall::fallocate, ENOSPC},
    {"FallocateMissing", SetUpCall::fallocate, ENOSYS},
    {"FirstFallocateNoRoom", SetUpCall::fallocate, ENOSPC, 1},
    {"SecondFallocateNoRoom", SetUpCall::fallocate, ENOSPC, 2},
    {"ConsoleFlagsUnread", SetUpCall::fcntl_getfl, EBADF},
    {"ConsolePositionUnread", SetUpCall::lseek, ESPIPE},
};

struct DiskOutcome {
    int status = -1;
    std::string console;
    std::string output;
};

// A whole run in-process on a seam disk of `room` bytes that the console's
// file shares, with `failure` armed where given.
DiskOutcome run_on_disk(bool gathered, std::size_t room, const SetUpFailure* failure) {
    ScratchDir dir;
    dir.write("brief.txt", letter());
    dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
    dir.write("zoprant.out", "an earlier output");
    DiskOutcome o;
    {
        const InDirectory in(dir.path());
        const int console_fd = open(dir.file("console").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        {
            const SeamDisk disk(room, console_fd);
            std::optional<FailSetUpCall> fail;
            if (failure != nullptr) fail.emplace(failure->call, failure->errno_value, failure->nth);
            rt::Gather output(console_fd, gathered ? rt::Gather::Mode::gathered : rt::Gather::Mode::unbatched);
            rt::StreamDevice device(output);
            o.status = app::run_tool("brief.txt", device, rt::ConsoleFlags{});
        }
        close(console_fd);
    }
    o.console = dir.read("console");
    o.output = dir.read("zoprant.out");
    return o;
}

class SetUpFails : public ::testing::TestWithParam<SetUpFailure> {};

TEST_P(SetUpFails, TheRunKeepsTheUnbatchedOrder) {
    const DiskOutcome whole = run_on_disk(false, SIZE_MAX, nullptr);
    ASSERT_EQ(whole.status, 3);
    constexpr std::size_t block = 1024;  // the seam disk's
    for (std::size_t room = 0; room <= whole.output.size() + whole.console.size() + 2 * block; room += block) {
        SCOPED_TRACE(std::to_string(room / block) + " blocks free");
        const DiskOutcome unbatched = run_on_disk(false, room, nullptr);
        const DiskOutcome gathered = run_on_disk(true, room, &GetParam());
        EXPECT_EQ(gathered.status, unbatched.status);
        EXPECT_TRUE(gathered.console == unbatched.console)
            << "console " << gathered.console.size() << " bytes against " << unbatched.console.size();
        EXPECT_TRUE(gathered.output == unbatched.output)
            << "zoprant.out " << gathered.output.size() << " bytes against " << unbatched.output.size();
    }
}

// ---- The give-way's set-up failing: its timer cannot be made (timer_create
// refused with EAGAIN, as under RLIMIT_SIGPENDING 0, or missing), armed
// (timer_settime), or its signal's mask changed. A break, SIGTERM, SIGHUP
// or a quit that comes while the console's write waits on a real pipe that
// nobody reads still ends the run soon, as the unbatched tool ends it there.

struct TimerFailure {
    const char* name;
    int create_errno = 0;  // timer_create, where not 0
    bool settime = false;  // timer_settime refused
    bool mask = false;     // sigprocmask refused
};

std::ostream& operator<<(std::ostream& out, const TimerFailure& f) { return out << f.name; }

TimerFailure failing_timer;  // the row of the child being set up

int refused_create(clockid_t, struct sigevent*, timer_t*) {
    errno = failing_timer.create_errno;
    return -1;
}
int refused_settime(timer_t, int, const struct itimerspec*, struct itimerspec*) {
    errno = EINVAL;
    return -1;
}
int refused_mask(int, const sigset_t*, sigset_t*) {
    errno = EINVAL;
    return -1;
}

// In the child, before its run: the refusals in force until it exits.
void refuse_timer_calls() {
    auto* calls = new rt::TimerOverride;  // the child ends with its run
    if (failing_timer.create_errno != 0) (*calls)->create = refused_create;
    if (failing_timer.settime) (*calls)->settime = refused_settime;
    if (failing_timer.mask) (*calls)->mask = refused_mask;
}

const TimerFailure timer_failures[] = {
    {"TimerCreateAgain", EAGAIN},
    {"TimerCreateMissing", ENOSYS},
    {"TimerSettimeRefused", 0, true},
    {"SignalMaskRefused", 0, false, true},
};

class TimerFails : public ::testing::TestWithParam<TimerFailure> {};

TEST_P(TimerFails, AnEndWhileTheConsoleWaitsStillEndsTheRunSoon) {
    // Under valgrind (its preload in the environment) the child's give-way is valgrind's.
    if (const char* preload = std::getenv("LD_PRELOAD"); preload != nullptr && std::strstr(preload, "vgpreload") != nullptr)
        GTEST_SKIP() << "the give-way's time under valgrind is valgrind's: the other builds measure it";
    failing_timer = GetParam();
    std::string input;
    while (input.size() < 3000) input += "ab\xC5\x91" "cd";
    const RunSetup setup{.input = input, .table = false, .quiet = false};
    for (const std::size_t k : {std::size_t{0}, std::size_t{5000}}) {
        for (const Event event : {Event::terminate, Event::interrupt, Event::hang_up, Event::quit}) {
            SCOPED_TRACE("the reader leaves the run at console byte " + std::to_string(k) + ", then " +
                         std::string(event_name(event)));
            const testing_support::Outcome reference = on_real_pipe(Program::unbatched, setup, k, event);
            const testing_support::Outcome built =
                in_process_on_real_pipe(Program::built, setup, k, event, refuse_timer_calls);
            EXPECT_EQ(built, reference) << first_difference(built, reference);
            // Within 200 ms, and some time for a loaded machine.
            EXPECT_LT(last_ending_took(), std::chrono::milliseconds(700)) << "the run did not give way soon";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(GiveWay, TimerFails, ::testing::ValuesIn(timer_failures),
                         [](const ::testing::TestParamInfo<TimerFailure>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Room, SetUpFails, ::testing::ValuesIn(set_up_failures),
                         [](const ::testing::TestParamInfo<SetUpFailure>& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Output, FaultMatrix, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Gathered" : "Unbatched"; });

}  // namespace
