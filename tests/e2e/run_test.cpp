// The built zoprant run as a user runs it, standard output in a file (or a
// pipe), every console byte and every file byte compared exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/sites.hpp"
#include "rt/termination.hpp"
#include "support/expect.hpp"
#include "support/letters.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

// Runs the built zoprant in scratch directories and pins down what a user would observe: the
// console bytes, the files left behind and the exit status. A typical test writes a table as
// zoprant.bin and an input, starts the program through zoprant(), then compares the console text
// with one assembled from banner(), dots(), warning() and summary(). Files have to be written
// before the run that reads them, and the results read after it has ended. The runs within one
// test may share a directory, so a later run finds what an earlier one left there.
std::string stop_notice() {
    return "\r\n" + notice("STOP", rt::code_location(app::site::stop_no_file));
}

// Only the kind of standard output can be chosen here; a test that needs another option, such as
// an output path, calls run_program or start_program itself.
RunResult zoprant(const ScratchDir& dir, std::vector<std::string> args, Stdout kind = Stdout::file) {
    RunOptions options;
    options.stdout_kind = kind;
    return run_program(zoprant_binary(), args, dir.path(), options);
}

// Plain text with `pairs` umlauts (C3 A4) spread over `length` bytes.
std::string letter(std::size_t length, int pairs) {
    // The pairs all stand at the front, so the plain remainder starts at offset 2 * pairs; the
    // first test relies on this with substr(24) for 12 pairs. After them a line end falls at
    // offsets 38, 78, 118 and so on. The final cut matters only when the pairs alone exceed the
    // length.
    std::string text;
    for (int i = 0; i < pairs; ++i) text += "\xC3\xA4";
    while (text.size() < length) text += text.size() % 40 == 38 ? '\n' : 'x';
    return text.substr(0, length);
}

// With 1,000 bytes a dot stands for 14 of them: 71 * 14 = 994, and the last 6 bytes earn none.
// After 71 dots the count is expected on a new line, whereas the 33 dots of the next test leave it
// on theirs.
TEST(Run, TypicalThousandBytesPutsTheCountOnItsOwnLine) {
    ScratchDir dir;
    dir.write("zoprant.bin", numbered_table());
    const std::string input = letter(1000, 12);
    dir.write("brief.txt", input);
    const RunResult run = zoprant(dir, {"brief.txt"});
    EXPECT_EQ(run.out, banner() + "File: brief.txt\r\n" + dots(71) + "\r\n" + summary(12));
    EXPECT_EQ(run.exit_status, 0);
    // Each two-byte pair shrinks to one byte, so 24 input bytes become 12 and the output is 988
    // bytes long. The working copy checked next still holds the input unconverted.
    EXPECT_EQ(dir.read("zoprant.out"), std::string(12, numbered_entry(0xC3, 0xA4)) + input.substr(24));
    EXPECT_EQ(dir.read("zoprant.tmp"), input);
}

TEST(Run, HundredBytesShareTheLineOfTheDots) {
    ScratchDir dir;
    dir.write("zoprant.bin", numbered_table());
    dir.write("brief.txt", letter(100, 3));
    const RunResult run = zoprant(dir, {"brief.txt"});
    EXPECT_EQ(run.out, banner() + "File: brief.txt\r\n" + dots(33) + summary(3));
}

TEST(Run, PipeGetsTheSameBytesAsAFile) {
    ScratchDir dir;
    dir.write("zoprant.bin", numbered_table());
    dir.write("brief.txt", letter(500, 2));
    const RunResult to_file = zoprant(dir, {"brief.txt"});
    const RunResult to_pipe = zoprant(dir, {"brief.txt"}, Stdout::pipe);
    EXPECT_EQ(to_pipe.out, to_file.out);
    EXPECT_EQ(to_pipe.exit_status, 0);
}

TEST(Run, APipeReaderSeesTheDotsWhileTheRunGoesOn) {
    // Every line holds a pair the table lacks: 2 MiB of warnings, far more
    // than a pipe holds. Reading stops after the first dot, so a run that
    // kept its console bytes back until its end could not have converted
    // more than a few dots' worth by then.
    ScratchDir dir;
    dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
    const std::string input = warning_letter(4u << 20);
    dir.write("brief.txt", input);
    RunOptions options;
    options.stdout_kind = Stdout::pipe;
    Running running = start_program(zoprant_binary(), {"brief.txt"}, dir.path(), options);
    // The banner and the file name may contain full stops of their own, so the search for a dot
    // starts behind the expected prefix. While less than that has arrived, find() starts past the
    // end and returns npos, which keeps the loop reading. A closed pipe ends the loop too, and the
    // two assertions after it tell the cases apart.
    std::string seen;
    char byte = 0;
    const std::string before_dots = banner() + "File: brief.txt\r\n" + warning(226, 128);
    while (seen.find('.', before_dots.size()) == std::string::npos && read_pipe_byte(running, byte)) seen += byte;
    ASSERT_TRUE(seen.starts_with(before_dots)) << seen;
    ASSERT_EQ(seen.back(), '.');
    struct stat st {};
    ASSERT_EQ(stat(dir.file("zoprant.out").c_str(), &st), 0);
    // A quarter of the input is 1 MiB. An output file already that large would mean the dots had
    // been held back while the conversion ran ahead.
    EXPECT_LT(st.st_size, static_cast<off_t>(input.size() / 4)) << "the first dot came only after the conversion";
    // The rest has to be collected before the comparison run starts, because both runs use the
    // same directory and the same output files.
    const RunResult rest = wait_program(running);
    const RunResult to_file = zoprant(dir, {"brief.txt"});
    EXPECT_EQ(seen + rest.out, to_file.out);
    EXPECT_EQ(rest.exit_status, to_file.exit_status);
}

TEST(Run, QuietSwitchSilencesAllButWarnings) {
    ScratchDir dir;
    // Read as one number, C3 A4 is 195 * 256 + 164 = 50084, one more than the table has bytes.
    dir.write("zoprant.bin", std::string(50083, '\x01'));  // ends before C3 A4
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
    // b would become part of \xA4.
    dir.write("Text.TXT", "a\xC3\xA4" "b");
    const RunResult run = zoprant(dir, {"Text.TXT", "/Q"});
    EXPECT_EQ(run.out, warning(195, 164));
    EXPECT_EQ(run.exit_status, 3);  // a pair went out as the byte 0
    // The explicit length is needed, since a string built from the bare literal would end at the
    // zero byte and hold only "a".
    EXPECT_EQ(dir.read("zoprant.out"), std::string("a\0b", 3));
}

TEST(Run, QuietSwitchKeepsTheBlanksBeforeIt) {
    ScratchDir dir;
    dir.write("zoprant.bin", numbered_table());
    dir.write("a.txt", "abc");
    // "a.txt  /q" names "a.txt ", which finds a.txt: trailing blanks do not count.
    const RunResult run = zoprant(dir, {"a.txt ", "/q"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.read("zoprant.out"), "abc");
}

// The switch counts only behind a name. Alone it is looked for as a file, and since the run is
// then not a quiet one, the banner and the stop notice appear.
TEST(Run, SlashQAloneIsAName) {
    ScratchDir dir;
    const RunResult run = zoprant(dir, {"/q"});
    EXPECT_EQ(run.out, banner() + std::string(rt::text::file) + "/q\r\n" + std::string(rt::text::no_file) + "\r\n" + stop_notice());
    EXPECT_EQ(run.exit_status, 1);
}

TEST(Run, QuotedNameIsShownWithItsQuotesAndCopiedWithout) {
    ScratchDir dir;
    dir.write("zoprant.bin", numbered_table());
    dir.write("mein brief.txt", "Hallo");
    // Two arguments form one quoted name, joined by a blank. The console shows it in lower case,
    // and the file is found although its letters are typed in another case.
    const RunResult run = zoprant(dir, {"\"Mein", "Brief.txt\""});
    EXPECT_EQ(run.out, banner() + "File: \"mein brief.txt\"\r\n" + dots(2) + summary(0));
    EXPECT_EQ(dir.read("zoprant.out"), "Hallo");
}

TEST(Run, EmptyTailAsksForTheDocumentationAfterDeletingTheLeftover) {
    // The second tail is a single argument of three blanks and must count as empty too. The first
    // element spells out its type so that the type of the list can be deduced.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"   "}}) {
        ScratchDir dir;
        dir.write("zoprant.tmp", "leftover");
        const RunResult run = zoprant(dir, args);
        EXPECT_EQ(run.out, banner() +
                               "\r\n" + std::string(rt::text::no_name) + "\r\n" +
                               std::string(rt::text::see_documentation) + "\r\n");
        // A missing name gives status 2 and no stop notice, unlike a name whose file cannot be
        // used, which gives 1.
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_FALSE(dir.exists("zoprant.tmp"));
    }
}

TEST(Run, NoInputStops) {
    struct Case {
        const char* what;
        bool make_input;
        const char* name;
    };
    for (const Case c : {Case{"missing", false, "fehlt.txt"}, Case{"empty", true, "leer.txt"},
                         Case{"the working copy itself", true, "zoprant.tmp"}}) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // Only the working copy gets contents, so that case cannot pass merely because its input
        // was empty to begin with. The run empties the file before it could be read as input,
        // which is why "text" is gone afterwards.
        if (c.make_input) dir.write(c.name, std::string(c.name) == "zoprant.tmp" ? "text" : "");
        const RunResult run = zoprant(dir, {c.name});
        EXPECT_EQ(run.out, banner() + std::string(rt::text::file) + c.name + "\r\n" + std::string(rt::text::no_file) + "\r\n" + stop_notice());
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(dir.read("zoprant.tmp"), "");  // an empty working copy stays behind
        EXPECT_FALSE(dir.exists("zoprant.out"));
    }
}

TEST(Run, MissingTableIsCreatedEmptyAndEveryPairWarns) {
    ScratchDir dir;
    dir.write("brief.txt", "\xC3\xA4-\xC3\x9F");
    const RunResult run = zoprant(dir, {"brief.txt", "/q"});
    EXPECT_EQ(run.out, warning(195, 164) + warning(195, 159));
    // Both pairs go out as the byte 0 and the hyphen between them is copied, so five input bytes
    // become three.
    EXPECT_EQ(dir.read("zoprant.out"), std::string("\0-\0", 3));
    EXPECT_EQ(dir.read("zoprant.bin"), "");
}

TEST(Run, PairsAreLookedUpByTheirFirstTwoBytes) {
    struct Case {
        const char* what;
        std::string input;
        std::string output;
    };
    // Pairs are taken from left to right with no regard for where a character really ends. In C3
    // C3 A4 the first two bytes form the pair and A4 is left to be copied; in E2 82 AC the same
    // happens to AC. A lead byte at the very end has no partner and yields nothing.
    const std::vector<Case> cases{
        {"umlaut", "\xC3\xA4", {numbered_entry(0xC3, 0xA4)}},
        {"0xC1 is copied", "\xC1\xA4", "\xC1\xA4"},
        {"any second byte", "\xC3\x41", {numbered_entry(0xC3, 0x41)}},
        {"three bytes", "\xE2\x82\xAC", std::string{numbered_entry(0xE2, 0x82)} + "\xAC"},
        {"lead in second place", "\xC3\xC3\xA4", std::string{numbered_entry(0xC3, 0xC3)} + "\xA4"},
        {"trailing lead dropped", "ab\xC3", "ab"},
        {"byte-order mark", "\xEF\xBB\xBFx", std::string{numbered_entry(0xEF, 0xBB)} + "\xBFx"},
        {"line ends pass", "a\r\nb\n", "a\r\nb\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("zoprant.bin", numbered_table());
        dir.write("in.txt", c.input);
        const RunResult run = zoprant(dir, {"in.txt", "/q"});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(dir.read("zoprant.out"), c.output);
    }
}

TEST(Run, WarningJoinsTheDotsWhereItFits) {
    // 1,000 bytes: a dot after every 14. With as many dots before it as
    // leave the warning text just room to end in column 80 (44 for its 36
    // bytes), the text joins them and its numbers go on the next line; with
    // one dot more a line end comes first.
    struct Case {
        std::size_t pair_at;
        std::string expected;
    };
    const std::string text(warning_text);
    // With a text of 36 bytes this is 44: 44 + 36 fills column 80 exactly, while 45 + 36 = 81
    // would run over.
    const int fitting = 80 - static_cast<int>(text.size());
    // The pair starts 4 bytes after the last wanted dot and is complete before the next one is
    // due. For 44 dots it lies at offsets 620 and 621, and dot 45 follows only at 630.
    const auto pair_after = [](int dot_count) { return static_cast<std::size_t>(14 * dot_count + 4); };
    for (const Case& c : {Case{pair_after(fitting), dots(fitting) + text + "\r\n 195  164 \r\n"},
                          Case{pair_after(fitting + 1), dots(fitting + 1) + "\r\n" + text + " 195  164 \r\n"}}) {
        ScratchDir dir;
        std::string input(1000, 'x');
        input.replace(c.pair_at, 2, "\xC3\xA4");
        dir.write("in.txt", input);
        dir.write("zoprant.bin", std::string(40000, '\x01'));
        const RunResult run = zoprant(dir, {"in.txt"});
        const std::string after_file_line = run.out.substr((banner() + "File: in.txt\r\n").size());
        // Only the start is compared; the dots and the summary after the warning are left to other
        // tests.
        EXPECT_EQ(after_file_line.substr(0, c.expected.size()), c.expected);
    }
}

TEST(Run, TheFileTypedIsTheFileConverted) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name, contents
        std::vector<std::string> args;
        std::string converted;  // the contents that zoprant.out must hold
        std::string file_line;  // the name as the console shows it
    };
    // An exact spelling wins over the others, even where several differ only in case. Without one
    // the first in byte order is taken: BRIEF.TXT comes before Brief.txt because R (0x52) sorts
    // before r (0x72). The same choice applies to folders. These cases need a file system that
    // tells upper from lower case.
    const std::vector<Case> cases{
        {"both spellings, the mixed one typed", {{"Brief.txt", "gemischt"}, {"BRIEF.TXT", "gross"}}, {"Brief.txt"},
         "gemischt", "brief.txt"},
        {"both spellings, the upper one typed", {{"Brief.txt", "gemischt"}, {"BRIEF.TXT", "gross"}}, {"BRIEF.TXT"},
         "gross", "brief.txt"},
        {"both spellings and the lower one, which is typed",
         {{"brief.txt", "klein"}, {"Brief.txt", "gemischt"}, {"BRIEF.TXT", "gross"}}, {"brief.txt"}, "klein",
         "brief.txt"},
        {"only the upper one, lower typed", {{"BRIEF.TXT", "gross"}}, {"brief.txt"}, "gross", "brief.txt"},
        {"an unmatched spelling finds the first in byte order", {{"Brief.txt", "gemischt"}, {"BRIEF.TXT", "gross"}},
         {"bRiEf.TxT"}, "gross", "brief.txt"},
        {"folders in mixed case", {{"Post/Eingang/Brief.txt", "im Ordner"}, {"post/eingang/brief.txt", "anders"}},
         {"Post/Eingang/Brief.txt"}, "im Ordner", "post/eingang/brief.txt"},
        {"folders folded where the typed one is missing", {{"POST/Eingang/brief.TXT", "gefaltet"}},
         {"post/EINGANG/Brief.txt"}, "gefaltet", "post/eingang/brief.txt"},
        {"a trailing blank", {{"a.txt", "ohne Blank"}}, {"a.txt ", "/q"}, "ohne Blank", ""},
        {"quoted, the letters as typed", {{"Mein Brief.txt", "mit Blank"}, {"MEIN BRIEF.TXT", "gross"}},
         {"\"Mein Brief.txt\""}, "mit Blank", "\"mein brief.txt\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("zoprant.bin", numbered_table());
        for (const auto& [name, contents] : c.files) {
            // For a name without a folder the parent is the scratch directory itself, and creating
            // a directory that exists is no error.
            std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
            dir.write(name, contents);
        }
        const RunResult run = zoprant(dir, c.args);
        EXPECT_EQ(run.exit_status, 0) << run.out;
        EXPECT_EQ(dir.read("zoprant.out"), c.converted);
        // The quiet case prints no file line, so its expected line is left empty and the check is
        // skipped.
        if (!c.file_line.empty()) {
            EXPECT_NE(run.out.find("File: " + c.file_line + "\r\n"), std::string::npos) << run.out;
        }
    }
}

TEST(Run, HelpAndVersionAsTheWholeTailOnly) {
    ScratchDir dir;
    const RunResult help = zoprant(dir, {"--help"}, Stdout::pipe);
    EXPECT_TRUE(help.out.starts_with("Usage: zoprant FILE [/q]\n")) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_EQ(help.exit_status, 0);
    const RunResult version = zoprant(dir, {"--version"});
    EXPECT_EQ(version.out, "zoprant 1.0\n");
    EXPECT_EQ(version.exit_status, 0);
    // This has to come before the first write below, as it shows that neither call created a
    // table, a working copy or an output.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a file was touched";

    // Every other tail is a file name, exactly as before.
    dir.write("--helpx", "Hallo");
    const RunResult named = zoprant(dir, {"--helpx"});
    EXPECT_EQ(named.out, banner() + std::string(rt::text::file) + "--helpx\r\n" + dots(2) + summary(0));
    EXPECT_EQ(dir.read("zoprant.out"), "Hallo");
    // The options must match in case and stand alone, unlike /q, which is also accepted as /Q. The
    // second tail becomes "--help x" with a blank, so it does not find the file --helpx written
    // above.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"--help", "x"}, {"--HELP"}}) {
        const RunResult other = zoprant(dir, args);
        EXPECT_NE(other.out.find(rt::text::no_file), std::string::npos) << other.out;
        EXPECT_EQ(other.exit_status, 1);
    }
}

TEST(Run, TheStatusTellsALossyConversion) {
    struct Case {
        const char* what;
        std::string input;
        std::string table;
        RunOptions options;
        int status;
    };
    const std::string cp850 = read_file(table_path("cp850.bin"));
    RunOptions to_full;
    // On Linux each write to /dev/full fails for lack of space, which stands in for a console that
    // loses its output.
    to_full.stdout_path = "/dev/full";
    // Status 3 needs a pair that found no entry: a missing table does no harm to a text without
    // pairs. The last case would give 3 by its input, but the failed console write takes
    // precedence with 1.
    const std::vector<Case> cases{
        {"every pair mapped", "Gr\xC3\xBC\xC3\x9F" "e", cp850, {}, 0},
        {"one pair the table lacks", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", cp850, {}, 3},
        {"no table at all", "\xC3\xA4", "-", {}, 3},
        {"a short table", "\xC3\xA4", std::string(50083, '\x01'), {}, 3},
        {"no pair at all", "Hallo", "-", {}, 0},
        {"a lost console write beats a lossy one", "\xC3\xA4", "-", to_full, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // A hyphen marks the cases in which no table file is written at all.
        if (c.table != "-") dir.write("zoprant.bin", c.table);
        dir.write("brief.txt", c.input);
        const RunResult run = run_program(zoprant_binary(), {"brief.txt"}, dir.path(), c.options);
        EXPECT_EQ(run.exit_status, c.status) << run.out;
    }
}

}  // namespace
