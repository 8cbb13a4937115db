// A run whose zoprant.bin is missing or no whole table: the run goes on as it
// always did (a missing table is made empty, and every pair past the end of
// a short one becomes the byte 0). Where standard error is a terminal, one
// line there says so after the end, every time; standard output, the files
// and the status are as they always were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "e2e/stderr_terminal.hpp"
#include "support/expect.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

int run_with_stderr(const ScratchDir& dir, const std::string& input, const std::string& out, int err_fd) {
    return testing_support::run_with_stderr(dir.path(), {input, "/q"}, out, err_fd);
}

std::string tables_dir() {
    const std::string cp850 = table_path("cp850.bin");
    return cp850.substr(0, cp850.rfind('/'));
}

TEST(TableNote, AMissingOrShortTableIsSaidOnAStandardErrorThatIsATerminalEveryTime) {
    Terminal terminal;
    ASSERT_GE(terminal.fd(), 0);
    const std::string cp850 = read_file(table_path("cp850.bin"));
    const std::string letter = "Gr\xC3\xBC\xC3\x9F" "e";
    const std::string copy_hint = "; copy a table from " + tables_dir() + " to zoprant.bin\r\n";
    const std::string short_note = ": every pair whose entry lies past its end became the byte 0" + copy_hint;
    struct Case {
        const char* what;
        std::optional<std::string> table;  // nullopt: none there
        int status;
        std::string console, output;
        std::string said;  // on the terminal
    };
    const std::string lost = warning(195, 188) + warning(195, 159);
    const Case cases[] = {
        {"no table", std::nullopt, 3, lost, std::string("Gr\0\0e", 5),
         "zoprant: there was no zoprant.bin here, so the run made an empty one and every pair became the byte 0" +
             copy_hint},
        {"the empty table a first run left", "", 3, lost, std::string("Gr\0\0e", 5),
         "zoprant: zoprant.bin is 0 bytes long, not 65,535, so it is no whole conversion table" + short_note},
        {"a text copied as the table", std::string(535, 'x'), 3, lost, std::string("Gr\0\0e", 5),
         "zoprant: zoprant.bin is 535 bytes long, not 65,535, so it is no whole conversion table" + short_note},
        {"a byte too many", cp850 + "x", 0, "", "Gr\x81\xE1" "e",
         "zoprant: zoprant.bin is 65,536 bytes long, not 65,535, so it is no whole conversion table" + copy_hint},
        {"a whole table", cp850, 0, "", "Gr\x81\xE1" "e", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int run = 1; run <= 2; ++run) {  // every time, not only the first
            ScratchDir dir;
            dir.write("brief.txt", letter);
            if (c.table) dir.write("zoprant.bin", *c.table);
            EXPECT_EQ(run_with_stderr(dir, "brief.txt", dir.file("console"), terminal.fd()), c.status);
            EXPECT_EQ(dir.read("console"), c.console);
            EXPECT_EQ(dir.read("zoprant.out"), c.output);
            EXPECT_EQ(terminal.said(), c.said);
            // Standard error elsewhere: nothing is said, and nothing else differs.
            const int log = open(dir.file("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (!c.table) unlink(dir.file("zoprant.bin").c_str());
            EXPECT_EQ(run_with_stderr(dir, "brief.txt", dir.file("console"), log), c.status);
            close(log);
            EXPECT_EQ(dir.read("log"), "");
            EXPECT_EQ(dir.read("console"), c.console);
            EXPECT_EQ(dir.read("zoprant.out"), c.output);
        }
    }
    // A run that ends before it opens its table says nothing of it (only
    // why it ended).
    ScratchDir dir;
    dir.write("zoprant.bin", "");
    EXPECT_EQ(run_with_stderr(dir, "missing.txt", dir.file("console"), terminal.fd()), 1);
    EXPECT_EQ(terminal.said(), "zoprant: cannot read missing.txt: No such file or directory\r\n");
}

}  // namespace
