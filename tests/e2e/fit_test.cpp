// zoprant-mktable --fit run as a user runs it: the copy of a lossy text that
// a table holds whole, what it says it replaced, and zoprant converting the
// copy with nothing lost where it loses characters of the text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

// The maker in `locale`, whatever the test's own surroundings are.
RunResult maker_in(const char* locale, const ScratchDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-u", "LANG", "-u", "LC_CTYPE", std::string("LC_ALL=") + locale, mktable_binary()});
    return run_program("/usr/bin/env", args, dir.path());
}

RunResult fit(const ScratchDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "--fit");
    return maker_in("C.UTF-8", dir, args);
}

// zoprant on `name` with the shipped table `table`: its status.
int convert(const ScratchDir& dir, const std::string& name, const std::string& table) {
    write_file(dir.file("zoprant.bin"), read_file(table_path(table)));
    return run_program(zoprant_binary(), {name, "/q"}, dir.path()).exit_status;
}

bool all_ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char b) { return (b & 0x80) == 0; });
}

TEST(Fit, ALossyTextBecomesACopyThatZoprantConvertsWithNothingLost) {
    ScratchDir dir;
    // A byte-order mark, guillemets, a dash, the numero and the rouble sign,
    // a combining acute, a Latin-1 byte that is no UTF-8 and the euro sign.
    dir.write("brief.txt", "\xEF\xBB\xBF\u041f\u0440\u0438\u0432\u0435\u0442 \u00ab\u043c\u0438\u0440\u00bb \u2014 "
                           "\u2116 5 \u20bd e\u0301\nab\xE4r \u20ac\n");
    EXPECT_EQ(convert(dir, "brief.txt", "cp866.bin"), 3);

    const RunResult run = fit(dir, {"brief.txt", "CP866", "-o", "klar.txt"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.read("klar.txt"), "\u041f\u0440\u0438\u0432\u0435\u0442 <<\u043c\u0438\u0440>> -- No 5 "
                                    "\u0440\u0443\u0431 e\nab?r EUR\n");
    EXPECT_EQ(run.err,
              "zoprant-mktable: klar.txt: the copy of brief.txt that CP866 holds whole; 9 replaced, in 9 places:\n"
              "  U+FEFF  1x, first at 1:1: the byte-order mark, left out\n"
              "  \u00ab U+00AB  1x, first at 1:9: '<<'\n"
              "  \u00bb U+00BB  1x, first at 1:13: '>>'\n"
              "  \u2014 U+2014  1x, first at 1:15: '--'\n"
              "  \u2116 U+2116  1x, first at 1:17: 'No'\n"
              "  \u20bd U+20BD  1x, first at 1:21: '\u0440\u0443\u0431'\n"
              "  U+0301  1x, first at 1:24: left out\n"
              "  <E4>  1x, first at line 2, byte 3: no UTF-8; '?'\n"
              "  \u20ac U+20AC  1x, first at 2:6: 'EUR'\n");
    EXPECT_EQ(convert(dir, "klar.txt", "cp866.bin"), 0);

    // In the C locale the list shows code points, the copy is the same.
    const RunResult in_c = maker_in("C", dir, {"--fit", "brief.txt", "CP866", "-o", "c.txt"});
    EXPECT_EQ(in_c.exit_status, 0);
    EXPECT_TRUE(all_ascii(in_c.err)) << in_c.err;
    EXPECT_NE(in_c.err.find("  U+20BD  1x, first at 1:21: '<U+0440><U+0443><U+0431>'\n"), std::string::npos) << in_c.err;
    EXPECT_EQ(dir.read("c.txt"), dir.read("klar.txt"));
}

TEST(Fit, StandInsAsTheCheckNamesThemForEachTable) {
    // Each charset's own stand-in: its --translit character where a table
    // of two-byte characters has one, else iconv's transliteration, else a
    // question mark; the text's places counted across the read chunks.
    ScratchDir dir;
    std::string text(1 << 20, 'a');
    text[10] = '\n';
    text.replace((1 << 20) - 1, 1, "\u0150");  // cut by the first chunk's end
    text += "\u00e4 \U0001F600\n";
    dir.write("t.txt", text);
    struct Case {
        const char* charset;
        const char* table;
        std::string copied_tail;  // after the 'a's
        std::string said;
    };
    const std::string o_place = std::to_string((1 << 20) - 1 - 11 + 1);
    const Case cases[] = {
        {"CP850", "cp850.bin", "O\u00e4 ?\n",
         "  \u0150 U+0150  1x, first at 2:" + o_place + ": 'O'\n  \U0001F600 U+1F600  1x, first at 2:" +
             std::to_string((1 << 20) - 1 - 11 + 4) + ": '?'\n"},
        {"CP852", "cp852.bin", "\u0150\u00e4 ?\n",
         "  \U0001F600 U+1F600  1x, first at 2:" + std::to_string((1 << 20) - 1 - 11 + 4) + ": '?'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        const RunResult run = fit(dir, {"t.txt", c.charset, "-o", "copy.txt"});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        const std::string copy = dir.read("copy.txt");
        EXPECT_EQ(copy.substr(0, (1 << 20) - 1), text.substr(0, (1 << 20) - 1));
        EXPECT_EQ(copy.substr((1 << 20) - 1), c.copied_tail);
        EXPECT_TRUE(run.err.ends_with(" places:\n" + c.said) || run.err.ends_with(" place:\n" + c.said)) << run.err;
        EXPECT_EQ(convert(dir, "copy.txt", c.table), 0);
    }
}

TEST(Fit, ATextTheTableHoldsIsCopiedAsItStandsToStandardOutput) {
    ScratchDir dir;
    const std::string letter = read_file(ZOPRANT_SOURCE_DIR "/examples/brief.txt");
    dir.write("brief.txt", letter);
    const RunResult run = fit(dir, {"brief.txt", "CP850"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, letter);
    EXPECT_EQ(run.err, "zoprant-mktable: standard output: the copy of brief.txt; CP850 holds every character of it "
                       "as it stands\n");
}

TEST(Fit, RefusalsLeaveAnEarlierCopyAsItWas) {
    ScratchDir dir;
    dir.write("t.txt", "\u00e4\n");
    dir.write("copy.txt", "earlier");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"t.txt", "NO-SUCH-CHARSET", "-o", "copy.txt"}, 1, "zoprant-mktable: unknown character set 'NO-SUCH-CHARSET'\n"},
        {{"t.txt", "UTF-16", "-o", "copy.txt"}, 1, "zoprant-mktable: 'UTF-16' is not a single-byte character set\n"},
        {{"missing.txt", "CP850", "-o", "copy.txt"}, 1,
         "zoprant-mktable: cannot open 'missing.txt': No such file or directory\n"},
        {{"t.txt", "CP850", "-o", "fifo"}, 1,
         "zoprant-mktable: 'fifo' is no file for a copy (a FIFO, socket or block device); use -o - for a stream\n"},
        {{"t.txt", "-o", "copy.txt"}, 2,
         "zoprant-mktable: --fit needs a file and a character set\nTry 'zoprant-mktable --help'.\n"},
        {{"t.txt", "CP850", "--translit", "-o", "copy.txt"}, 2,
         "zoprant-mktable: --fit takes a file, a character set and -o COPY only\nTry 'zoprant-mktable --help'.\n"},
        {{"t.txt", "CP850", "-o"}, 2, "zoprant-mktable: -o needs a file name\nTry 'zoprant-mktable --help'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult run = fit(dir, c.args);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(dir.read("copy.txt"), "earlier");
    }
}

}  // namespace
