// The DOS name rule as a whole run meets it: which file each name finds,
// and how often the run reads a directory for it (at most once, and never
// where the spelling settles the name).
#include <gtest/gtest.h>

#include "app/run_driver.hpp"
#include "rt/console/stream.hpp"
#include "rt/sys/sys.hpp"
#include "support/console_capture.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

int directory_reads = 0;
DIR* counting_opendir(const char* path) {
    ++directory_reads;
    return rt::real_sys.opendir(path);
}

TEST(Names, EachNameFindsItsFileWithAtMostOneDirectoryRead) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name, contents
        const char* tail;
        int reads;             // directory reads of the run
        std::string output;    // what zoprant.out holds afterwards
    };
    const std::string table = [] {
        std::string t(65535, '\0');
        t[0xC3 * 256 + 0xA4 - 1] = 'A';  // "ä" becomes "A"
        return t;
    }();
    const std::string other_table(65535, 'Z');
    const Case cases[] = {
        {"every name spelled as it stands: a batch's later runs", {{"brief.txt", "\xC3\xA4"}, {"zoprant.tmp", "alt"},
         {"zoprant.out", "alt"}, {"zoprant.bin", table}}, "brief.txt /q", 0, "A"},
        {"a first run: the missing names are looked for once", {{"brief.txt", "\xC3\xA4"}, {"zoprant.bin", table}},
         "brief.txt /q", 1, "A"},
        {"a table with an upper-case name is found", {{"brief.txt", "\xC3\xA4"}, {"ZOPRANT.BIN", table}},
         "brief.txt /q", 1, "A"},
        {"the typed spelling wins", {{"Brief.txt", "\xC3\xA4"}, {"brief.txt", "x"}, {"zoprant.tmp", "alt"},
         {"zoprant.out", "alt"}, {"zoprant.bin", table}}, "Brief.txt /q", 0, "A"},
        {"the lower-case spelling, when the typed one is missing", {{"brief.txt", "\xC3\xA4"}, {"zoprant.tmp", "alt"},
         {"zoprant.out", "alt"}, {"zoprant.bin", table}}, "BRIEF.TXT /q", 0, "A"},
        {"a folded match, when neither spelling is there", {{"Brief.Txt", "\xC3\xA4"}, {"zoprant.tmp", "alt"},
         {"zoprant.out", "alt"}, {"zoprant.bin", table}}, "BRIEF.TXT /q", 1, "A"},
        {"the exact table wins over one that only folds", {{"brief.txt", "\xC3\xA4"}, {"zoprant.bin", table},
         {"ZOPRANT.BIN", other_table}}, "brief.txt /q", 1, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        for (const auto& [name, contents] : c.files) dir.write(name, contents);
        {
            const InDirectory in(dir.path());
            CapturedConsole console;
            rt::StreamDevice device(console.output());
            rt::SysOverride saved;
            saved->opendir = counting_opendir;
            directory_reads = 0;
            app::run_tool(c.tail, device, rt::ConsoleFlags{});
            EXPECT_EQ(directory_reads, c.reads);
        }
        EXPECT_EQ(dir.read("zoprant.out"), c.output);
    }
}

TEST(Names, ASecondLeftoverThatDiffersInCaseIsNotConvertedInsteadOfTheInput) {
    // DOS could not hold both; the run makes its working copy anew under its
    // own name and converts the input, and leaves the other file alone.
    ScratchDir dir;
    dir.write("brief.txt", "neu");
    dir.write("zoprant.tmp", "alt");
    dir.write("ZOPRANT.TMP", "noch aelter");
    {
        const InDirectory in(dir.path());
        CapturedConsole console;
        rt::StreamDevice device(console.output());
        EXPECT_EQ(app::run_tool("brief.txt /q", device, rt::ConsoleFlags{}), 0);
    }
    EXPECT_EQ(dir.read("zoprant.out"), "neu");
    EXPECT_EQ(dir.read("zoprant.tmp"), "neu");
    EXPECT_EQ(dir.read("ZOPRANT.TMP"), "noch aelter");
}

}  // namespace
