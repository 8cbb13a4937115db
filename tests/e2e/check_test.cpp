// zoprant-mktable --check run as a user runs it: what it says of a text, and
// its verdict held against real conversions by the built zoprant.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

// The maker in the locale `locale` (a UTF-8 one shows the characters, the C
// locale their code points), whatever the test's own surroundings are.
RunResult maker_in(const char* locale, const ScratchDir& dir, std::vector<std::string> args,
                   const RunOptions& options = {}) {
    args.insert(args.begin(), {"-u", "LANG", "-u", "LC_CTYPE", std::string("LC_ALL=") + locale, mktable_binary()});
    return run_program("/usr/bin/env", args, dir.path(), options);
}

RunResult check(const ScratchDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "--check");
    return maker_in("C.UTF-8", dir, args);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The verdict lines of a report: charset -> what follows its name.
std::map<std::string, std::string> verdicts(const std::string& report) {
    std::map<std::string, std::string> all;
    for (const std::string& line : lines_of(report)) {
        const auto gap = line.find("  ");
        if (line.empty() || line[0] == ' ' || line[0] == '[' || gap == std::string::npos) continue;
        if (line.find(": ") < gap) continue;  // the head, "FILE: ..."
        all[line.substr(0, gap)] = line.substr(line.find_first_not_of(' ', gap));
    }
    return all;
}

TEST(Check, ATextThatATableHoldsFully) {
    ScratchDir dir;
    dir.write("cs.txt", "P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148 \u00fap\u011bl\n"
                        "\u010f\u00e1belsk\u00e9 \u00f3dy.\n");
    const RunResult run = check(dir, {"cs.txt", "CP852"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "cs.txt: 15 non-ASCII characters, 15 distinct\n"
                       "CP852               holds all 15 non-ASCII characters\n");
}

TEST(Check, EveryLossWithItsPlaceAndWhatTheTransliterationsGive) {
    ScratchDir dir;
    dir.write("brief.txt", "Preis: 5 \u20ac\n\u201eZitat\u201c \u2013 Ende\n\u0150rs\u00e9g\n\u00e4 \u00f6 \u00fc \u00e4\n");
    const RunResult run = check(dir, {"brief.txt", "CP850", "ISO-8859-15"});
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "brief.txt: 10 non-ASCII characters, 9 distinct\n"
              "CP850               loses 5: \u20ac (1x, 1:10) \u201e (1x, 2:1) \u201c (1x, 2:7) \u2013 (1x, 2:9)"
              " \u0150 (1x, 3:1)\n"
              "  \u20ac U+20AC  1x, first at 1:10: 3 UTF-8 bytes, no table holds it; iconv //TRANSLIT: 'EUR'\n"
              "  \u201e U+201E  1x, first at 2:1: 3 UTF-8 bytes, no table holds it; iconv //TRANSLIT: ',,'\n"
              "  \u201c U+201C  1x, first at 2:7: 3 UTF-8 bytes, no table holds it; iconv //TRANSLIT: '\"'\n"
              "  \u2013 U+2013  1x, first at 2:9: 3 UTF-8 bytes, no table holds it; iconv //TRANSLIT: '-'\n"
              "  \u0150 U+0150  1x, first at 3:1: not in CP850; --translit: 'O', iconv //TRANSLIT: 'O'\n"
              "  a copy with a stand-in for each: zoprant-mktable --fit brief.txt CP850 -o COPY\n"
              "ISO-8859-15         loses 5: \u20ac (1x, 1:10) \u201e (1x, 2:1) \u201c (1x, 2:7) \u2013 (1x, 2:9)"
              " \u0150 (1x, 3:1)\n"
              "  \u20ac U+20AC  1x, first at 1:10: 3 UTF-8 bytes, no table holds it; iconv -t ISO-8859-15 keeps it\n"
              "  \u201e U+201E  1x, first at 2:1: 3 UTF-8 bytes, no table holds it; iconv //TRANSLIT: ',,'\n"
              "  \u201c U+201C  1x, first at 2:7: 3 UTF-8 bytes, no table holds it; iconv //TRANSLIT: '\"'\n"
              "  \u2013 U+2013  1x, first at 2:9: 3 UTF-8 bytes, no table holds it; iconv //TRANSLIT: '-'\n"
              "  \u0150 U+0150  1x, first at 3:1: not in ISO-8859-15; --translit: 'O', iconv //TRANSLIT: 'O'\n"
              "  a copy with a stand-in for each: zoprant-mktable --fit brief.txt ISO-8859-15 -o COPY\n");
    // The first charset named decides the status.
    EXPECT_EQ(check(dir, {"brief.txt", "CP850", "CP852"}).exit_status, 3);
}

TEST(Check, PlacesThatAreNoUtf8ByLineAndByte) {
    ScratchDir dir;
    // A Latin-1 "ä" before "r" (a pair to the tool), a stray continuation
    // byte (copied), an "ö" and a lead byte at the very end (dropped).
    dir.write("bad.txt", "gut\nab\xe4r \x80 \xc3\xb6\xc3");
    const RunResult run = check(dir, {"bad.txt", "CP850"});
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(run.out, "bad.txt: 1 non-ASCII character, 1 distinct\n"
                       "bad.txt: not UTF-8 in 3 places:\n"
                       "  line 2, byte 3: E4 72, which zoprant looks up as a pair\n"
                       "  line 2, byte 6: 80, which zoprant copies as it stands\n"
                       "  line 2, byte 10: C3 at the very end, which zoprant drops\n"
                       "CP850               loses 1: <E4 72> (1x, line 2, byte 3)\n"
                       "  <E4 72>  1x, first at line 2, byte 3: no UTF-8; zoprant writes 0 for the pair\n"
                       "  a copy with a stand-in for each: zoprant-mktable --fit bad.txt CP850 -o COPY\n");
    // The tool takes the byte after a lead as the lead's second byte, even
    // where that byte starts a character of its own: so does the check.
    dir.write("eaten.txt", "\xc3\xc3\xa4");
    EXPECT_EQ(check(dir, {"eaten.txt", "CP850"}).out,
              "eaten.txt: not UTF-8 in 2 places, no non-ASCII characters besides:\n"
              "  line 1, byte 1: C3 C3, which zoprant looks up as a pair\n"
              "  line 1, byte 3: A4, which zoprant copies as it stands\n"
              "CP850               loses 1: <C3 C3> (1x, line 1, byte 1)\n"
              "  <C3 C3>  1x, first at line 1, byte 1: no UTF-8; zoprant writes 0 for the pair\n"
              "  a copy with a stand-in for each: zoprant-mktable --fit eaten.txt CP850 -o COPY\n");
    // Only a copied byte: every pair holds, but the text is still no UTF-8.
    dir.write("stray.txt", "abc\x80\n");
    const RunResult stray = check(dir, {"stray.txt", "CP850"});
    EXPECT_EQ(stray.exit_status, 3);
    EXPECT_NE(stray.out.find("CP850               holds all of it\n"), std::string::npos) << stray.out;
}

TEST(Check, EmptyMissingAndRefused) {
    ScratchDir dir;
    dir.write("empty.txt", "");
    const RunResult empty = check(dir, {"empty.txt", "CP850"});
    EXPECT_EQ(empty.exit_status, 0);
    EXPECT_EQ(empty.out, "empty.txt: empty, nothing to convert\n");

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    dir.write("a.txt", "\u00e4\n");
    const Case cases[] = {
        {{"missing.txt"}, 1, "zoprant-mktable: cannot open 'missing.txt': No such file or directory\n"},
        {{"missing.txt", "CP850"}, 1, "zoprant-mktable: cannot open 'missing.txt': No such file or directory\n"},
        {{"."}, 1, "zoprant-mktable: cannot read '.': Is a directory\n"},
        {{"a.txt", "NO-SUCH-CHARSET"}, 1, "zoprant-mktable: unknown character set 'NO-SUCH-CHARSET'\n"},
        {{"a.txt", "CP850", "UTF-16"}, 1, "zoprant-mktable: 'UTF-16' is not a single-byte character set\n"},
        {{}, 2, "zoprant-mktable: --check needs a file name\nTry 'zoprant-mktable --help'.\n"},
        {{"a.txt", "--translit"}, 2,
         "zoprant-mktable: --check takes a file and character sets only\nTry 'zoprant-mktable --help'.\n"},
    };
    for (const Case& c : cases) {
        const RunResult run = check(dir, c.args);
        EXPECT_EQ(run.exit_status, c.status) << c.message;
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "") << "no half report";
    }
}

TEST(Check, TheRankingPutsACharsetThatHoldsBothLanguagesFirst) {
    ScratchDir dir;
    dir.write("mixed.txt", "P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148\n"
                           "Gr\u00fc\u00dfe aus M\u00fcnchen, \u00c4rger und \u00d6l\n");
    const RunResult run = check(dir, {"mixed.txt"});
    EXPECT_EQ(run.exit_status, 0);
    const std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "mixed.txt: 14 non-ASCII characters, 13 distinct");
    // The DOS code page first among those that hold it, and the table to copy.
    EXPECT_EQ(lines[1], "Best: CP852, the DOS code page for Central European languages, which holds all 13 non-ASCII "
                        "characters; copy its table: cp " + table_path("cp852.bin") + " zoprant.bin");
    EXPECT_TRUE(lines[2].starts_with("CP852 ")) << lines[2];
    EXPECT_NE(lines[2].find("holds all 13 non-ASCII characters"), std::string::npos) << lines[2];

    const auto ranked = verdicts(run.out);
    EXPECT_EQ(ranked.at("CP852"), "holds all 13 non-ASCII characters");
    EXPECT_EQ(ranked.at("ISO-8859-2"), "holds all 13 non-ASCII characters");
    EXPECT_TRUE(ranked.at("CP850").starts_with("loses 7: \u0159 (1x, 1:2) \u0161 (1x, 1:6)")) << ranked.at("CP850");
    // Best first: no line loses less than one above it.
    std::size_t worst = 0;
    for (const std::string& line : lines) {
        const auto at = line.find("  loses ");
        if (line.find("[ASCII differs]") != std::string::npos) break;
        const std::size_t lost = at == std::string::npos ? 0 : std::stoul(line.substr(line.find("loses ") + 6));
        EXPECT_GE(lost, worst) << line;
        worst = std::max(worst, lost);
    }

    // Every charset that --list shows, once each and by the same name (CP850,
    // not IBM850 in one place and CP850 in the other).
    std::set<std::string> listed;
    for (const std::string& line : lines_of(run_program(mktable_binary(), {"--list"}, dir.path()).out)) {
        if (line.starts_with("#")) continue;
        listed.insert(line.substr(0, line.find(' ')));
    }
    std::set<std::string> covered;
    for (const auto& [name, verdict] : ranked) covered.insert(name);
    EXPECT_EQ(covered, listed);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("CP850 "); }), 1);
    EXPECT_TRUE(listed.count("CP850") && !listed.count("IBM850"));
    EXPECT_GT(listed.size(), 50u);
}

// The charsets of a ranking that hold a text, in their order.
std::vector<std::string> holding_in_order(const std::string& report) {
    std::vector<std::string> names;
    for (const std::string& line : lines_of(report))
        if (line.find("  holds all") != std::string::npos) names.push_back(line.substr(0, line.find(' ')));
    return names;
}

TEST(Check, TiesRankTheUsualPageFirstThenTheShippedDosCodePagesThenTheOtherShippedTables) {
    ScratchDir dir;
    struct Case {
        const char* language;
        const char* text;
        std::vector<std::string> first;  // the first that hold it, in this order
        std::string best;                // how the first line says to get its table
    };
    const Case cases[] = {
        {"German", "Gr\u00fc\u00dfe aus M\u00fcnchen, \u00c4rger und \u00d6l\n",
         {"CP850", "CP437", "CP775", "CP852", "CP857", "CP858", "CP861", "CP865", "CP1250", "CP1252", "ISO-8859-1",
          "ISO-8859-15", "ISO-8859-2"},
         "copy its table: cp " + table_path("cp850.bin") + " zoprant.bin"},
        {"Russian", "\u041f\u0440\u0438\u0432\u0435\u0442 \u0438 \u0451\u0436\n", {"CP866", "CP855", "CP1251"},
         "copy its table: cp " + table_path("cp866.bin") + " zoprant.bin"},
        // Armenian: no shipped table holds it, so the line gives the command.
        {"Armenian", "\u0562\u0561\u0580\u0565\u057e\n", {"ARMSCII-8"},
         "make its table: zoprant-mktable -o zoprant.bin ARMSCII-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        dir.write("t.txt", c.text);
        const RunResult run = check(dir, {"t.txt"});
        EXPECT_EQ(run.exit_status, 0) << run.out;
        const std::vector<std::string> held = holding_in_order(run.out);
        ASSERT_GE(held.size(), c.first.size()) << run.out;
        EXPECT_EQ(std::vector<std::string>(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(c.first.size())),
                  c.first)
            << run.out;
        const std::vector<std::string> lines = lines_of(run.out);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines[1].starts_with("Best: " + c.first.front() + ", ")) << lines[1];
        EXPECT_NE(lines[1].find(", which holds all "), std::string::npos) << lines[1];
        EXPECT_TRUE(lines[1].ends_with(c.best)) << lines[1];
    }
    // A text that every charset loses something of: the best still says which, and how many.
    dir.write("euro.txt", "5 \u20ac f\u00fcr \u00e4\n");
    const std::vector<std::string> lines = lines_of(check(dir, {"euro.txt"}).out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Best: CP850, the DOS code page for Western European languages, which holds every letter and "
                        "loses 1: \u20ac; copy its table: cp " + table_path("cp850.bin") + " zoprant.bin");
    EXPECT_TRUE(lines[2].starts_with("CP850 ")) << lines[2];
    // Where no letter is of a script with a page of its own, the fewest lost is the best.
    dir.write("signs.txt", "5 \u20ac \u00b0\n");
    const std::vector<std::string> signs = lines_of(check(dir, {"signs.txt"}).out);
    ASSERT_GE(signs.size(), 2u);
    EXPECT_EQ(signs[1], "Best: CP437, which loses the fewest, 1; copy its table: cp " + table_path("cp437.bin") +
                            " zoprant.bin");
}

TEST(Check, TheUsualPageOfTheTextsScriptComesFirstWhereItHoldsEveryLetter) {
    ScratchDir dir;
    const auto copy = [](const char* table) { return "; copy its table: cp " + table_path(table) + " zoprant.bin"; };
    struct Case {
        const char* language;
        const char* text;
        std::string best;
        std::string fewest;  // the line after it; "" where the best loses the fewest
    };
    const Case cases[] = {
        // The Russian DOS machine's page holds every letter; another one loses
        // fewer of the signs, and is named beside it.
        {"Russian", "\u041f\u0440\u0438\u0432\u0435\u0442 \u00ab\u043c\u0438\u0440\u00bb \u2116 5 \u20bd\n",
         "Best: CP866, the DOS code page for Cyrillic, which holds every letter and loses 4: \u00ab \u00bb \u2116 "
         "\u20bd" + copy("cp866.bin"),
         "Fewest lost: CP855, which loses 2: \u2116 \u20bd" + copy("cp855.bin")},
        {"Greek", "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac\n",
         "Best: CP737, the DOS code page for Greek, which holds all 7 non-ASCII characters" + copy("cp737.bin"), ""},
        {"Hebrew", "\u05e9\u05dc\u05d5\u05dd\n",
         "Best: CP862, the DOS code page for Hebrew, which holds all 4 non-ASCII characters" + copy("cp862.bin"), ""},
        {"Turkish", "\u0130stanbul \u015fehri\n",
         "Best: CP857, the DOS code page for Turkish, which holds all 2 non-ASCII characters" + copy("cp857.bin"), ""},
        {"Polish", "Gda\u0144sk, \u0142\u00f3d\u017a\n",
         "Best: CP852, the DOS code page for Central European languages, which holds all 4 non-ASCII characters" +
             copy("cp852.bin"),
         ""},
        {"Latvian", "R\u012bga ir \u013coti\n",
         "Best: CP775, the DOS code page for Baltic languages, which holds all 2 non-ASCII characters" +
             copy("cp775.bin"),
         ""},
        {"Icelandic", "\u00de\u00f3r\n",
         "Best: CP861, the DOS code page for Icelandic, which holds all 2 non-ASCII characters" + copy("cp861.bin"), ""},
        {"Danish", "\u00c6r\u00f8\n",
         "Best: CP865, the DOS code page for Nordic languages, which holds all 2 non-ASCII characters" +
             copy("cp865.bin"),
         ""},
        // Where the usual page lacks a letter (Ukrainian \u0491, French \u0153), or the
        // letters are of two scripts, the one that loses the fewest is the best.
        {"Ukrainian", "\u041f\u0440\u0438\u0432\u0456\u0442, \u0491\u0430\u043d\u043e\u043a\n",
         "Best: CP1251, which holds all 11 non-ASCII characters" + copy("cp1251.bin"), ""},
        {"French", "\u00c7a va, \u0153uvre\n",
         "Best: CP1252, which holds all 2 non-ASCII characters" + copy("cp1252.bin"), ""},
        {"Russian and Greek", "\u041f\u0440\u0438\u0432\u0435\u0442, \u03ba\u03cc\u03c3\u03bc\u03b5\n",
         "Best: MIK, which loses the fewest, 3; make its table: zoprant-mktable -o zoprant.bin MIK", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        dir.write("t.txt", c.text);
        const std::vector<std::string> lines = lines_of(check(dir, {"t.txt"}).out);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], c.best);
        if (!c.fewest.empty()) {
            EXPECT_EQ(lines[2], c.fewest);
        } else {
            EXPECT_FALSE(lines[2].starts_with("Fewest lost:")) << lines[2];
        }
    }
}

TEST(Check, InTheCLocaleCharactersShowAsCodePoints) {
    ScratchDir dir;
    dir.write("ru.txt", "\u041f\u0440\u0438 \u00ab\u20bd\u00bb\n");
    const RunResult named = maker_in("C", dir, {"--check", "ru.txt", "CP866"});
    EXPECT_EQ(named.exit_status, 3);
    EXPECT_EQ(named.out,
              "ru.txt: 6 non-ASCII characters, 6 distinct\n"
              "CP866               loses 3: U+00AB (1x, 1:5) U+20BD (1x, 1:6) U+00BB (1x, 1:7)\n"
              "  U+00AB  1x, first at 1:5: not in CP866; --translit: none, iconv //TRANSLIT: '<<'\n"
              "  U+20BD  1x, first at 1:6: 3 UTF-8 bytes, no table holds it; iconv //TRANSLIT: "
              "'<U+0440><U+0443><U+0431>'\n"
              "  U+00BB  1x, first at 1:7: not in CP866; --translit: none, iconv //TRANSLIT: '>>'\n"
              "  a copy with a stand-in for each: zoprant-mktable --fit ru.txt CP866 -o COPY\n");
    const RunResult ranked = maker_in("C", dir, {"--check", "ru.txt"});
    EXPECT_TRUE(std::all_of(ranked.out.begin(), ranked.out.end(), [](char b) { return (b & 0x80) == 0; }))
        << ranked.out;
    EXPECT_NE(ranked.out.find("which holds every letter and loses 3: U+00AB U+20BD U+00BB;"), std::string::npos)
        << ranked.out;
    // The byte-order mark is said to be one, and what --fit does with it.
    dir.write("bom.txt", "\xEF\xBB\xBFHallo\n");
    EXPECT_NE(maker_in("C", dir, {"--check", "bom.txt", "CP850"})
                  .out.find("  U+FEFF  1x, first at 1:1: the byte-order mark, 3 UTF-8 bytes, no table holds it; --fit "
                            "leaves it out\n"),
              std::string::npos);
}

TEST(Check, ATextOf2GiBOrMoreIsRefusedByZoprantWhateverTheTable) {
    // A sparse file: its length is known before a byte is read.
    ScratchDir dir;
    dir.write("big.txt", "\u00e4");
    ASSERT_EQ(truncate(dir.file("big.txt").c_str(), off_t{1} << 31), 0);
    const std::string refused = "big.txt: 2,147,483,648 bytes: zoprant refuses a text of 2 GiB or more whole, "
                                "whatever the table (its length overflows: error 6, status 1); split it into pieces "
                                "below 2 GiB\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"big.txt", "CP850"}, {"big.txt"}}) {
        const RunResult run = check(dir, args);
        EXPECT_EQ(run.exit_status, 3);
        EXPECT_EQ(run.out, refused);
        EXPECT_EQ(run.err, "");
    }
}

TEST(Check, ARankingListsLossesThatTieInTheOrderOfACharsetNamed) {
    // "→" and the pair E2 82 that is no UTF-8 are both first seen once at
    // line 2, column 5 (the character's column counts characters, the pair's
    // counts bytes); the pair shares its entry with "€" of line 1. A
    // ranking judges by entry, a charset named by item: both list the tie in
    // the order of the survey, the characters first.
    ScratchDir dir;
    dir.write("tie.txt", "\u20ac\n\u00e4\u00e4\xe2\x82x\u2192\n");
    const std::string lost = "loses 3: \u20ac (1x, 1:1) \u2192 (1x, 2:5) <E2 82> (1x, line 2, byte 5)";
    EXPECT_EQ(verdicts(check(dir, {"tie.txt", "CP850"}).out).at("CP850"), lost);
    EXPECT_EQ(verdicts(check(dir, {"tie.txt"}).out).at("CP850"), lost);
}

TEST(Check, AcrossTheReadChunksAndFromStandardInput) {
    // The text is read a mebibyte at a time: a character cut by the chunk's
    // end, and lines and columns counted on from one chunk into the next.
    ScratchDir dir;
    const std::size_t mebibyte = 1 << 20;
    std::string text(mebibyte, 'a');
    text[1000] = '\n';
    text.replace(mebibyte - 1, 1, "\u00e4");  // its two bytes on both sides of the first mebibyte
    text += "b\u0150\n\n  \u20ac";
    dir.write("big.txt", text);
    const std::size_t o_column = mebibyte - 1 - 1001 + 1 + 2;  // line 2 starts after byte 1000
    const std::string expected = "big.txt: 3 non-ASCII characters, 3 distinct\n"
                                 "CP850               loses 2: \u0150 (1x, 2:" + std::to_string(o_column) +
                                 ") \u20ac (1x, 4:3)\n";
    const RunResult run = check(dir, {"big.txt", "CP850"});
    EXPECT_EQ(run.exit_status, 3);
    EXPECT_EQ(run.out.substr(0, expected.size()), expected);

    RunOptions from_file;
    from_file.stdin_path = dir.file("big.txt");
    const RunResult piped = maker_in("C.UTF-8", dir, {"--check", "-", "CP850"}, from_file);
    EXPECT_EQ(piped.exit_status, 3);
    std::string as_piped = "-" + run.out.substr(std::string("big.txt").size());
    as_piped.replace(as_piped.find("--fit big.txt"), std::string("--fit big.txt").size(), "--fit -");
    EXPECT_EQ(piped.out, as_piped);
}

// Texts of every kind of byte sequence the tool pairs: valid characters of
// two to four bytes, ASCII, and bytes that are no UTF-8, some made at random.
std::vector<std::string> holding_fixtures() {
    std::vector<std::string> texts = {
        "plain ASCII\n",
        "Gr\u00fc\u00dfe aus M\u00fcnchen\n",
        "P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148\n",
        "5 \u20ac\n",
        "\u00a0\u00ad\u00bf\u00c0\u00ff\n",
        "\U0001F600 emoji\n",
        "abc\x80 stray\n",
        "ab\xe4r\n",
        "\xc3\xa4\xc3",
        "\xe2\x82",
        "\xc3\xc3\xa4\n",
        "\xed\xa0\x80 surrogate\n",
        "\xc0\xaf overlong\n",
    };
    std::mt19937 random(20261223);
    const std::vector<std::string> pieces = {"a", " ", "\n", "\u00e4", "\u00df", "\u0150", "\u010d", "\u00a4",
                                             "\u201e", "\u20ac", "\u03b1", "\u0436", "\xc3", "\x80", "\xff"};
    for (int t = 0; t < 12; ++t) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 12);
        // Most random texts keep to the letters of one table, so that both verdicts come up.
        const std::size_t kinds = t % 3 == 0 ? pieces.size() : 5;
        for (int i = 0; i < length; ++i) text += pieces[random() % kinds];
        texts.push_back(text);
    }
    return texts;
}

TEST(Check, HoldsExactlyWhenTheConversionEndsWithoutAWarning) {
    const std::vector<std::string> charsets = {"CP850", "CP852", "CP437", "ISO-8859-15"};
    int held = 0;
    int lost = 0;
    for (const std::string& text : holding_fixtures()) {
        ScratchDir dir;
        dir.write("t.txt", text);
        std::vector<std::string> args = {"t.txt"};
        args.insert(args.end(), charsets.begin(), charsets.end());
        const RunResult report = check(dir, args);
        const auto said = verdicts(report.out);
        const bool utf8 = report.out.find("not UTF-8") == std::string::npos;
        for (const std::string& charset : charsets) {
            SCOPED_TRACE(charset + " on " + ::testing::PrintToString(text));
            std::string file = charset;
            for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            write_file(dir.file("zoprant.bin"), read_file(table_path(file + ".bin")));
            const RunResult run = run_program(zoprant_binary(), {"t.txt", "/q"}, dir.path());
            ASSERT_TRUE(run.exit_status == 0 || run.exit_status == 3) << run.out;
            ASSERT_TRUE(said.count(charset)) << report.out;
            const bool holds = said.at(charset).starts_with("holds");
            EXPECT_EQ(holds, run.exit_status == 0) << report.out << run.out;
            (holds ? held : lost) += 1;
            if (charset == charsets.front()) {
                EXPECT_EQ(report.exit_status, holds && utf8 ? 0 : 3) << report.out;
            }
        }
    }
    EXPECT_GT(held, 10);
    EXPECT_GT(lost, 10);
}

}  // namespace
