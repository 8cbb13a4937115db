// Output as if unbuffered: a run that gathers its console bytes and holds
// its write-outs shows, wherever the disk fills, exactly what the unbatched
// run shows (one write per console byte, one per 512-byte write-out): the
// same console bytes, the same bytes in zoprant.out, the same status and
// notice with the same code location.
//
// The disk is the system-call seam: the writes to zoprant.out (and, where
// the console file shares the disk, to the console) get `room` bytes in all,
// then the disk is full, as a real file system answers a write that does
// not fit: the bytes that fit, then ENOSPC. Room taken ahead (fallocate)
// counts as a write would, and a hole punched past the end gives it back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>

#include "app/run_driver.hpp"
#include "rt/sys/sys.hpp"
#include "rt/console/stream.hpp"
#include "support/console_capture.hpp"
#include "support/mounts.hpp"
#include "support/seam_disk.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

struct Outcome {
    int status = -1;
    std::string console;
    std::string output;
    std::size_t taken_by_another = 0;  // the room another program took meanwhile
};

// A letter of several write-outs, with warnings among the dots: a pair that
// CP850 lacks in every line, or only in every hundredth line.
std::string letter(std::size_t length, int lines_per_warning = 1) {
    std::string text;
    for (int line = 0; text.size() < length; ++line)
        text += line % lines_per_warning == 0 ? "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen, \xE2\x80\x9EPreis\xE2\x80\x9C 5 \xE2\x82\xAC.\r\n"
                                              : "Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen, Preis 5 Euro.\r\n";
    return text.substr(0, length);
}

// Where the console's file is: on the same disk as zoprant.out, or
// elsewhere (a memory file, on a file system of its own).
enum class ConsoleFile { elsewhere, on_the_disk };

// One whole run in-process with `room` bytes free on the disk.

Outcome run_with_room(rt::Gather::Mode mode, std::size_t room, ConsoleFile where, const std::string& input,
                      const std::string& tail, int fill_after_room_call = 0) {
    ScratchDir dir;
    dir.write("brief.txt", input);
    dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
    dir.write("zoprant.out", "an earlier output");
    Outcome o;
    {
        const InDirectory in(dir.path());
        const int console_fd = where == ConsoleFile::on_the_disk
                                   ? open(dir.file("console").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                                   : memfd_create("console", MFD_CLOEXEC);
        {
            const SeamDisk seam_disk(room, where == ConsoleFile::on_the_disk ? console_fd : -1, fill_after_room_call);
            rt::Gather output(console_fd, mode);
            rt::StreamDevice device(output);
            o.status = app::run_tool(tail, device, rt::ConsoleFlags{});
            o.taken_by_another = seam_disk.taken_by_another();
        }
        o.console = whole_file(console_fd);
        close(console_fd);
    }
    o.output = dir.read("zoprant.out");
    return o;
}

void expect_same_as_unbatched(std::size_t room, ConsoleFile where, const std::string& input,
                              const std::string& tail) {
    SCOPED_TRACE("room " + std::to_string(room) + (where == ConsoleFile::on_the_disk ? ", console on the disk" : ""));
    const Outcome unbatched = run_with_room(rt::Gather::Mode::unbatched, room, where, input, tail);
    const Outcome gathered = run_with_room(rt::Gather::Mode::gathered, room, where, input, tail);
    EXPECT_EQ(gathered.status, unbatched.status);
    EXPECT_TRUE(gathered.console == unbatched.console)
        << "console " << gathered.console.size() << " bytes against " << unbatched.console.size() << ", ending in "
        << ::testing::PrintToString(gathered.console.substr(gathered.console.size() - std::min<std::size_t>(gathered.console.size(), 120)));
    EXPECT_TRUE(gathered.output == unbatched.output)
        << "zoprant.out " << gathered.output.size() << " bytes against " << unbatched.output.size();
}

TEST(AsIfUnbatched, DiskFillsAtEveryBlockBoundaryAndBetween) {
    const std::string input = letter(6000);  // a dot every 76 bytes, a warning every 37
    const Outcome whole =
        run_with_room(rt::Gather::Mode::unbatched, SIZE_MAX, ConsoleFile::elsewhere, input, "brief.txt");
    ASSERT_EQ(whole.status, 3) << whole.console;
    std::set<std::size_t> rooms{0, 1, whole.output.size() - 1, whole.output.size(), whole.output.size() + 1};
    for (std::size_t block = 1; block * 512 < whole.output.size() + 512; ++block)
        for (const std::size_t near : {block * 512 - 1, block * 512, block * 512 + 1, block * 512 + 200}) rooms.insert(near);
    for (const std::size_t room : rooms) expect_same_as_unbatched(room, ConsoleFile::elsewhere, input, "brief.txt");
}

TEST(AsIfUnbatched, ConsoleOnTheSameDiskKeepsItsOrderAmongTheWriteOuts) {
    // The console's bytes and the write-outs take room from one disk: which
    // write the disk refuses depends on their order.
    const std::string input = letter(3000);
    const Outcome whole =
        run_with_room(rt::Gather::Mode::unbatched, SIZE_MAX, ConsoleFile::on_the_disk, input, "brief.txt");
    const std::size_t total = whole.output.size() + whole.console.size();
    for (std::size_t room = 0; room <= total + 100; room += 127)
        expect_same_as_unbatched(room, ConsoleFile::on_the_disk, input, "brief.txt");
}

TEST(AsIfUnbatched, FailureInTheMiddleOfAGatheredRunOfBlocks) {
    // Far more blocks than one hand-over holds, with and without the dots.
    const std::string input = letter(700 * 1024, 100);
    for (const char* tail : {"brief.txt", "brief.txt /q"})
        for (const std::size_t room : {std::size_t{100 * 512 + 17}, std::size_t{256 * 512}, std::size_t{300 * 512 - 1},
                                       std::size_t{600 * 512}, std::size_t{1000 * 512 + 3}})
            expect_same_as_unbatched(room, ConsoleFile::elsewhere, input, tail);
}

TEST(AsIfUnbatched, AnotherProgramThatFillsTheDiskInTheMiddleOfAHandOverTakesNoRoomTheRunHeld) {
    // The room a hand-over reorders into is the run's own before it writes:
    // another program that takes all the free room right after the run
    // measured or took its room leaves a run that an unbatched one could
    // have made, on the disk that program left it.
    const std::string input = letter(200 * 1024, 7);
    for (const ConsoleFile where : {ConsoleFile::elsewhere, ConsoleFile::on_the_disk}) {
        for (int call = 1; call <= 40; ++call) {
            SCOPED_TRACE("the disk filled after room call " + std::to_string(call) +
                         (where == ConsoleFile::on_the_disk ? ", console on the disk" : ""));
            const std::size_t room = 8u << 20;
            const Outcome gathered =
                run_with_room(rt::Gather::Mode::gathered, room, where, input, "brief.txt", call);
            if (gathered.taken_by_another == 0) break;  // fewer room calls than that
            const Outcome unbatched =
                run_with_room(rt::Gather::Mode::unbatched, room - gathered.taken_by_another, where, input, "brief.txt");
            EXPECT_EQ(gathered.status, unbatched.status);
            EXPECT_EQ(gathered.console, unbatched.console);
            EXPECT_TRUE(gathered.output == unbatched.output) << gathered.output.size() << " bytes against " << unbatched.output.size();
        }
    }
}

TEST(AsIfUnbatched, ARealSmallDiskFillsWhereItWouldUnbatched) {
    // The built program (gathering) against the unbatched run in-process, each
    // on a fresh tmpfs of the same size that holds the working copy and
    // zoprant.out; the console goes to a file elsewhere.
    const std::string input = letter(200 * 1024, 3);
    for (const std::size_t disk_bytes : {std::size_t{300 * 1024}, std::size_t{340 * 1024}, std::size_t{383 * 1024}}) {
        SCOPED_TRACE("a disk of " + std::to_string(disk_bytes) + " bytes");
        ScratchDir dir;
        dir.write("brief.txt", input);
        std::string gathered_out;
        RunResult gathered;
        {
            TmpfsMount small(dir.file("disk"), disk_bytes);
            if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): no real disk-full comparison";
            write_file(dir.file("disk/zoprant.bin"), read_file(table_path("cp850.bin")));
            gathered = run_program(zoprant_binary(), {dir.file("brief.txt")}, dir.file("disk"));
            ASSERT_TRUE(std::filesystem::exists(dir.file("disk/zoprant.out"))) << gathered.out;
            gathered_out = read_file(dir.file("disk/zoprant.out"));
        }
        Outcome unbatched;
        {
            TmpfsMount small(dir.file("disk"), disk_bytes);
            ASSERT_TRUE(small.mounted());
            write_file(dir.file("disk/zoprant.bin"), read_file(table_path("cp850.bin")));
            const InDirectory in(dir.file("disk"));
            const int console_fd = memfd_create("console", MFD_CLOEXEC);
            {
                rt::Gather output(console_fd, rt::Gather::Mode::unbatched);
                rt::StreamDevice device(output);
                unbatched.status = app::run_tool(dir.file("brief.txt"), device, rt::ConsoleFlags{});
            }
            unbatched.console = whole_file(console_fd);
            close(console_fd);
            unbatched.output = read_file(dir.file("disk/zoprant.out"));
        }
        EXPECT_EQ(gathered.exit_status, 1);  // warnings, then the full disk: the failure goes first
        EXPECT_EQ(gathered.exit_status, unbatched.status);
        EXPECT_EQ(gathered.out, unbatched.console);
        EXPECT_EQ(gathered_out, unbatched.output);
        EXPECT_LT(gathered_out.size(), input.size()) << "the disk did not fill";
    }
}

}  // namespace
