// zoprant --help tells a newcomer where the shipped tables are: a folder
// that exists, found from where the program lies (the install test checks
// an installation).
#include <gtest/gtest.h>

#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

TEST(Help, NamesTheTableFolderOfTheBuildTree) {
    ScratchDir dir;
    const RunResult help = run_program(zoprant_binary(), {"--help"}, dir.path());
    ASSERT_EQ(help.exit_status, 0);
    const auto start = help.out.find("Tables: ");
    ASSERT_NE(start, std::string::npos) << help.out;
    const auto end = help.out.find("/*.bin", start);
    ASSERT_NE(end, std::string::npos) << help.out;
    const std::string folder = help.out.substr(start + 8, end - start - 8);
    EXPECT_TRUE(folder.ends_with("/tables")) << folder;
    EXPECT_EQ(read_file(folder + "/cp850.bin"), read_file(table_path("cp850.bin")));
}

}  // namespace
