// Where the kernel's real objects decide: a console pipe left full, an ext4
// whose reserved blocks and preallocation decide who gets its last blocks,
// the room a failed hand-over had reserved, the room of a large output taken
// at once, the modes under any umask, and a small address space. Each against the unbatched tool on the same object
// where there is one to compare with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/run_driver.hpp"
#include "rt/console/stream.hpp"
#include "rt/termination.hpp"
#include "support/expect.hpp"
#include "support/fault_injection.hpp"
#include "support/letters.hpp"
#include "support/loop_disk.hpp"
#include "support/outcome.hpp"
#include "support/real_objects.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

// ext4 near full with delayed allocation takes a write of several blocks or
// refuses it by the timing of its writeback, and a block given back is free
// at its journal's next commit: the same writes can meet a block more or
// less from one run to the next. Compared on ext4 that allocates at the
// write and has no journal, two runs meet the same disk.
DiskKind settled_ext4(std::size_t block_bytes, int reserved_percent, std::size_t size_bytes) {
    DiskKind kind{FileSystem::ext4, block_bytes, reserved_percent, size_bytes, "nodelalloc", true};
    kind.journal = false;
    return kind;
}

// ---- A console pipe of a pipe's default size, its reader gone: one-byte
// writes fill it to its last byte, and an end while the run waits there
// leaves zoprant.out as the unbatched run leaves it at that byte.

class FullConsolePipe : public ::testing::TestWithParam<Event> {};

TEST_P(FullConsolePipe, HoldsEveryByteOneByteWritesPutThere) {
    if (programs_wrapped()) GTEST_SKIP() << "a moment of the pipe, not of valgrind";
    // Every pair warns (no table): the console runs far ahead of the output.
    const RunSetup setup{.input = repeated_to("ab\xC5\x91" "cd", 600'000), .table = false, .quiet = true};
    constexpr std::size_t pages = 16;  // a pipe's default, 64 KiB
    for (const std::size_t k : {pages * pipe_page, pages * pipe_page + 3 * pipe_page}) {
        SCOPED_TRACE("one-byte writes wait at console byte " + std::to_string(k));
        const Outcome reference = on_real_pipe(Program::unbatched, setup, k, GetParam(), pages);
        ASSERT_EQ(reference.console.size(), k) << "the unbatched tool did not fill the pipe";
        const Outcome built = on_real_pipe(Program::built, setup, k, GetParam(), pages);
        EXPECT_EQ(built, reference) << first_difference(built, reference);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, FullConsolePipe,
                         ::testing::Values(Event::terminate, Event::interrupt, Event::hang_up, Event::quit),
                         [](const ::testing::TestParamInfo<Event>& p) { return std::string(event_name(p.param)); });

// ---- A full disk of 1 KiB blocks (ext2 and ext4 under 512 MB, mke2fs's
// default there): every write-out that a 512-byte write fits reaches
// zoprant.out, and the notice names the write whose write-out failed,
// where the held write-outs that share a console mark go in one write and
// the disk refuses a folio of it whole.

TEST(SmallBlocks, AFullDiskTakesEveryWriteOutThatFits) {
    if (programs_wrapped()) GTEST_SKIP() << "a comparison on the real disk, left to the other builds";
    const RunSetup setup{.input = warning_letter(72 * 1024, 30), .table = true, .quiet = true};
    const InputOutside input(setup.input);
    for (const FileSystem fs : {FileSystem::ext2, FileSystem::ext4}) {
        LoopDisk disk(fs == FileSystem::ext4 ? settled_ext4(1024, 5, 4u << 20) : DiskKind{fs, 1024, 5, 4u << 20});
        if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
        SCOPED_TRACE(describe(disk.kind()));
        const std::size_t copy_blocks = (setup.input.size() + 1023) / 1024;
        // From a disk that the working copy fills to one that takes most of
        // the output.
        for (std::size_t room = copy_blocks; room <= copy_blocks + 64; room += 4) {
            SCOPED_TRACE(std::to_string(room) + " blocks free");
            const Compared both = on_same_real_disk(setup, input, disk, room, false);
            if (both.built == both.reference) continue;
            if (on_same_real_disk(setup, input, disk, room, false).reference != both.reference) continue;
            EXPECT_EQ(both.built, both.reference) << first_difference(both.built, both.reference);
        }
    }
}

// ---- ext4 with a quarter of its blocks reserved, the console a file on
// the same disk, a warning for every pair: as the disk runs out, the last
// blocks go to the console and to zoprant.out as the unbatched order gives
// them, also where the run reserved room and gave it back.

TEST(ReservedBlocks, TheLastBlocksGoWhereTheUnbatchedOrderGivesThem) {
    if (programs_wrapped()) GTEST_SKIP() << "a comparison on the real disk, left to the other builds";
    for (const std::size_t block : {4096u, 1024u}) {
        LoopDisk disk(settled_ext4(block, 25, 16u << 20));
        if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
        SCOPED_TRACE(describe(disk.kind()));
        const RunSetup setup{.input = repeated_to("ab\xC5\x91" "cd", 48 * 1024), .table = false, .quiet = false};
        const InputOutside input(setup.input);
        const std::size_t copy_blocks = (setup.input.size() + block - 1) / block;
        // The working copy fits; then the disk runs out in the output and
        // the console, early and late.
        for (const std::size_t more : {8u, 24u, 40u, 72u, 120u}) {
            const std::size_t room = copy_blocks + more * (4096 / block);
            SCOPED_TRACE(std::to_string(room) + " blocks free");
            const Compared both = on_same_real_disk(setup, input, disk, room, true);
            if (both.built == both.reference) continue;
            // Where ext4 itself gives a block to one write or the next by
            // the timing of its journal, this room tells nothing.
            if (on_same_real_disk(setup, input, disk, room, true).reference != both.reference) continue;
            EXPECT_EQ(both.built, both.reference) << first_difference(both.built, both.reference);
        }
    }
}

// ---- Room that a hand-over reserved goes back when the hand-over fails:
// after an I/O error there, no block past the end of zoprant.out or of the
// console's file stays allocated.

struct FailedHandOver {
    const char* what;
    Fault fault;
};

TEST(RoomGivenBack, AfterAFailedHandOverNoBlockStaysPastTheEnd) {
    LoopDisk disk(DiskKind{FileSystem::ext4, 4096, 5, 16u << 20});
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    Fault on_output{Call::write, 1, EIO};
    on_output.only_file = "zoprant.out";
    Fault on_console{Call::write, 1, EIO};
    on_console.only_file = "";
    // The run that fails nowhere shows that what is asked holds for a whole run.
    for (const FailedHandOver& failing : {FailedHandOver{"nothing", Fault{Call::write, 0, 0}},
                                          FailedHandOver{"zoprant.out", on_output},
                                          FailedHandOver{"the console", on_console}}) {
        SCOPED_TRACE("the hand-over's first write to " + std::string(failing.what) + " fails with EIO");
        const std::string dir = disk.fresh_dir("run");
        // Several write-outs, warnings among them, held for one hand-over.
        write_file(dir + "/brief.txt", warning_letter(40 * 1024, 2));
        write_file(dir + "/zoprant.bin", read_file(table_path("cp850.bin")));
        const std::string console = dir + "/console";
        int status = -1;
        {
            const InDirectory in(dir);
            const int console_fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            {
                const InjectFault inject(failing.fault);
                rt::Gather output(console_fd);
                rt::StreamDevice device(output);
                status = app::run_tool("brief.txt", device, rt::StartUp{});
            }
            close(console_fd);
        }
        EXPECT_EQ(status, failing.fault.nth == 0 ? 3 : 1);
        for (const std::string& file : {dir + "/zoprant.out", console}) {
            EXPECT_EQ(disk.blocks_past_end(file), 0u) << file << " keeps blocks past its end";
        }
    }
}

// ---- A large run whose console takes no room on the disk: ext4 gets the
// room of all that zoprant.out can come to in one call, the output is what
// a run elsewhere writes, and however the run ends no block of that room
// stays past the file's end.

TEST(RoomAtOnce, ALargeOutputTakesItsRoomInOneCallAndKeepsNoBlockPastItsEnd) {
    LoopDisk disk(DiskKind{FileSystem::ext4, 4096, 5, 64u << 20});
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const std::string letter = warning_letter(3u << 20, 2);
    const std::string table = read_file(table_path("cp850.bin"));
    static std::vector<std::pair<off_t, off_t>> taken;  // zoprant.out's fallocate calls: offset, bytes
    const auto run_in = [&](const std::string& dir, const Fault& fault) {
        write_file(dir + "/brief.txt", letter);
        write_file(dir + "/zoprant.bin", table);
        const InDirectory in(dir);
        const int console_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        taken.clear();
        int status = -1;
        {
            const InjectFault inject(fault);
            rt::SysOverride counting;
            counting->fallocate = [](int fd, int mode, off_t at, off_t bytes) {
                if (fd_names(fd, "/zoprant.out")) taken.emplace_back(at, bytes);
                return rt::real_sys.fallocate(fd, mode, at, bytes);
            };
            rt::Gather output(console_fd);
            rt::StreamDevice device(output);
            status = app::run_tool("brief.txt", device, rt::StartUp{});
        }
        close(console_fd);
        return status;
    };
    const ScratchDir elsewhere;
    ASSERT_EQ(run_in(elsewhere.path(), Fault{Call::write, 0, 0}), 3);
    // A disk that fails from the third write to zoprant.out on (a write-out
    // that failed in a row of them is tried again alone).
    Fault on_output{Call::write, 3, EIO, true};
    on_output.only_file = "zoprant.out";
    for (const FailedHandOver& failing :
         {FailedHandOver{"nothing", Fault{Call::write, 0, 0}}, FailedHandOver{"zoprant.out", on_output}}) {
        SCOPED_TRACE("from the third write to " + std::string(failing.what) + " on, EIO");
        const std::string dir = disk.fresh_dir("run");
        EXPECT_EQ(run_in(dir, failing.fault), failing.fault.nth == 0 ? 3 : 1);
        ASSERT_EQ(taken.size(), 1u) << "the room of zoprant.out taken in one call";
        EXPECT_EQ(taken[0].first + taken[0].second, static_cast<off_t>(letter.size())) << "up to the copy's length";
        EXPECT_EQ(disk.blocks_past_end(dir + "/zoprant.out"), 0u) << "zoprant.out keeps blocks past its end";
        if (failing.fault.nth == 0) {
            EXPECT_TRUE(read_file(dir + "/zoprant.out") == read_file(elsewhere.file("zoprant.out")));
        }
    }
}

// ---- Any umask: the run converts; the files it makes keep the owner's
// write bit; a later run in the same folder under umask 022 works.

TEST(Umask, AnyUmaskConvertsAndLeavesFilesALaterRunCanReplace) {
    const std::string letter = warning_letter(3000, 3);
    for (const int mask : {0222, 0277, 0777, 0200}) {
        for (const bool table : {true, false}) {
            SCOPED_TRACE("umask 0" + std::to_string(mask / 64) + std::to_string(mask / 8 % 8) +
                         std::to_string(mask % 8) + (table ? "" : ", no zoprant.bin"));
            ScratchDir dir;
            dir.write("brief.txt", letter);
            if (table) dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
            RunOptions options;
            options.umask = mask;
            const RunResult first = run_program(zoprant_binary(), {"brief.txt", "/q"}, dir.path(), options);
            EXPECT_EQ(first.exit_status, 3) << first.out;
            ASSERT_TRUE(dir.exists("zoprant.out"));
            for (const char* made : {"zoprant.tmp", "zoprant.out", table ? nullptr : "zoprant.bin"}) {
                if (made == nullptr) continue;
                struct stat st {};
                ASSERT_EQ(stat(dir.file(made).c_str(), &st), 0) << made;
                const mode_t expected = (0666 & ~static_cast<mode_t>(mask)) | S_IWUSR;
                EXPECT_EQ(st.st_mode & 07777, expected) << made;
            }
            const std::string converted = dir.read("zoprant.out");
            options.umask = 022;
            const RunResult later = run_program(zoprant_binary(), {"brief.txt", "/q"}, dir.path(), options);
            EXPECT_EQ(later.exit_status, 3) << later.out;
            EXPECT_EQ(dir.read("zoprant.out"), converted);
            EXPECT_EQ(dir.read("zoprant.tmp"), letter);
        }
    }
}

// ---- A small address space: every limit from the smallest at which the
// program loads to one at which it converts ends with error 7's notice
// (or the start-up failure line) and status 1, never by a signal.

TEST(SmallAddressSpace, EveryLimitEndsWithTheNoticeNeverAnAbort) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than any limit here";
#endif
    if (programs_wrapped()) GTEST_SKIP() << "valgrind needs more address space than any limit here";
    ScratchDir dir;
    prepare(dir, warning_letter(2000, 2));
    constexpr long step = 4 * 1024;
    int converted_in_a_row = 0;
    int loaded = 0;
    for (long limit = 1024 * 1024; limit < 64L * 1024 * 1024 && converted_in_a_row < 64; limit += step) {
        RunOptions options;
        options.max_address_bytes = limit;
        const RunResult run = run_program(zoprant_binary(), {"brief.txt", "/q"}, dir.path(), options);
        // 127: the loader could not map the program; nothing of it ran.
        if (run.exit_status == 127 && run.out.empty()) continue;
        ++loaded;
        SCOPED_TRACE("RLIMIT_AS " + std::to_string(limit / 1024) + " KiB");
        if (run.exit_status == 3) {
            ++converted_in_a_row;
            continue;
        }
        converted_in_a_row = 0;
        ASSERT_EQ(run.exit_status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("Speicherkapazit\x84t reicht nicht aus"), std::string::npos) << run.out;
    }
    EXPECT_EQ(converted_in_a_row, 64) << "no limit below 64 MiB was enough to convert";
    EXPECT_GT(loaded, 64);
}

}  // namespace
