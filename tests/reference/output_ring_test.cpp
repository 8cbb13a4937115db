// The output ring holds write-outs while the conversion fills the blocks
// after them with vector stores, which may write a little past the room
// they are given: the block after the output buffer must be free whatever
// the ring holds. Inputs from 100 KB to 2 MB, whose write-outs fill the ring
// to its last block between hand-overs at one size or another, each
// convert to exactly the output of a plain model of the loop.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/run_driver.hpp"
#include "rt/console/stream.hpp"
#include "rt/termination.hpp"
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

}  // namespace
