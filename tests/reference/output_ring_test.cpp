// The output ring holds write-outs while the conversion fills the blocks
// after them with vector stores, which may write a little past the room
// they are given: the block after the output buffer must be free whatever
// the ring holds. Inputs from 100 KB to 2 MB each convert to exactly the
// output of a plain model of the loop; the largest ring, its head in the
// middle (where the run's rings seldom go: the ring starts again at its
// first block at each keyboard poll), filled to its last block by a writer
// that stores past every room, keeps every write-out. And a stretch's
// write-outs go to the kernel in one write, since they never wrap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "app/run_driver.hpp"
#include "rt/console/stream.hpp"
#include "rt/output/output_file.hpp"
#include "rt/termination.hpp"
#include "support/fault_injection.hpp"
#include "support/letters.hpp"
#include "support/reference_model.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

// Under valgrind (its preload in the environment) a conversion of a
// megabyte takes seconds: every thirteenth size there.
std::size_t size_step() {
    const char* preload = std::getenv("LD_PRELOAD");
    const bool valgrind = preload != nullptr && std::string_view(preload).find("vgpreload") != std::string_view::npos;
    return valgrind ? 13 * 37'253 : 37'253;
}

TEST(OutputRing, EveryLargeInputConvertsToTheWholeOutput) {
    const std::string table = read_file(table_path("cp850.bin"));
    // Pairs in every line, a warning in every third: the kernels' pair
    // paths and their plain stretches both run.
    const std::string letter = warning_letter(2'000'000 + 4096, 3);
    for (std::size_t size = 100'000; size <= 2'000'000; size += size_step()) {
        SCOPED_TRACE("an input of " + std::to_string(size) + " bytes");
        const std::string input = letter.substr(0, size);
        ScratchDir dir;
        dir.write("brief.txt", input);
        dir.write("zoprant.bin", table);
        int status = -1;
        {
            const InDirectory in(dir.path());
            const int console_fd = memfd_create("console", MFD_CLOEXEC);
            {
                rt::Gather output(console_fd);
                rt::StreamDevice device(output);
                status = app::run_tool("brief.txt /q", device, rt::StartUp{});
            }
            close(console_fd);
        }
        EXPECT_EQ(status, 3);
        const std::string expected = model_conversion(input, table, true).output;
        const std::string out = dir.read("zoprant.out");
        ASSERT_EQ(out.size(), expected.size());
        std::size_t at = 0;
        while (at < out.size() && out[at] == expected[at]) ++at;
        EXPECT_EQ(at, out.size()) << "zoprant.out differs from byte " << at << " (write-out " << at / 512 << ")";
    }
}

// Gives `blocks` whole blocks to `file`, each byte its offset's low byte,
// the first `already` bytes of the first block given before; each full
// block falls due as the next byte arrives, as a channel's write makes it.
void give_blocks(rt::OutputFile& file, std::string& given, std::size_t blocks, std::size_t already = 0) {
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t i = b == 0 ? already : 0; i < rt::OutputFile::block_bytes; ++i) {
            const std::span<char> room = file.room();
            ASSERT_FALSE(room.empty());
            room[0] = static_cast<char>(given.size());
            given.push_back(room[0]);
            file.commit(1);
        }
        ASSERT_TRUE(file.fall_due(rt::Site{}, 0));
    }
}

// A new zoprant.out in `dir`, held as a run holds it; null where it cannot be had.
std::unique_ptr<rt::OutputFile> new_output_file(const ScratchDir& dir) {
    const int fd = open(dir.file("zoprant.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return nullptr;
    auto file = std::make_unique<rt::OutputFile>(fd, st, false);
    if (!file->usable()) return nullptr;
    return file;
}

TEST(OutputRing, AStretchsWriteOutsGoInOneWriteWhereTheRingStartsAgain) {
    // The write-outs of all but the ring's last six blocks written leave its
    // head there: the next nine would run past its end and wrap.
    constexpr std::size_t first = rt::OutputFile::first_ring_blocks - 6;
    for (const bool start_again : {false, true}) {
        SCOPED_TRACE(start_again ? "the ring started again" : "the ring as the last write left it");
        ScratchDir dir;
        std::string given;
        {
            const std::unique_ptr<rt::OutputFile> made = new_output_file(dir);
            ASSERT_TRUE(made);
            rt::OutputFile& file = *made;
            give_blocks(file, given, first);
            ASSERT_EQ(file.write_held(first).error, 0);
            // A few bytes in the buffer when the poll comes: they move with it.
            for (int i = 0; i < 100; ++i) {
                file.room()[0] = static_cast<char>(given.size());
                given.push_back(static_cast<char>(given.size()));
                file.commit(1);
            }
            if (start_again) file.start_ring_again();
            give_blocks(file, given, 9, 100);

            // Writes counted through the seam, none made to fail.
            const InjectFault counted(Fault{.call = Call::write, .nth = 0});
            ASSERT_EQ(file.write_held(9).error, 0);
            EXPECT_EQ(InjectFault::calls_of(Call::write), start_again ? 1 : 2);
            EXPECT_EQ(file.close(), 0);
        }
        EXPECT_EQ(dir.read("zoprant.out"), given);
    }
}

TEST(OutputRing, AVectorStorePastTheRoomNeverLandsOnAHeldWriteOut) {
    // The largest ring with its head in the middle, filled to its last block
    // by a writer that, as a vector kernel may, writes slack_bytes of its own
    // past every room it is given: every write-out still holds its bytes.
    ScratchDir dir;
    std::string given;
    {
        const std::unique_ptr<rt::OutputFile> made = new_output_file(dir);
        ASSERT_TRUE(made);
        rt::OutputFile& file = *made;
        const std::size_t first = rt::OutputFile::ring_blocks / 2 + 77;
        give_blocks(file, given, first);
        ASSERT_EQ(file.write_held(first).error, 0);
        bool ring_full = false;
        while (!ring_full) {
            const std::span<char> room = file.room_ahead(8);
            ASSERT_FALSE(room.empty());
            for (char& c : room) c = static_cast<char>(given.size() + static_cast<std::size_t>(&c - room.data()));
            std::memset(room.data() + room.size(), 0x5A, rt::OutputFile::slack_bytes);
            for (std::size_t at = 0; at < room.size() && !ring_full;) {
                const std::size_t take = rt::OutputFile::block_bytes - (given.size() % rt::OutputFile::block_bytes);
                given.append(room.data() + at, take);
                file.commit(take);
                at += take;
                ring_full = !file.fall_due(rt::Site{}, 0);
            }
        }
        EXPECT_EQ(file.held(), rt::OutputFile::ring_blocks - 1);
        ASSERT_EQ(file.write_held(file.held()).error, 0);
        EXPECT_EQ(file.close(), 0);
    }
    EXPECT_EQ(dir.read("zoprant.out"), given);
}

}  // namespace
