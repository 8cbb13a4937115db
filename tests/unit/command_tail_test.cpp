/*
 * Pins down how the program's arguments become a file name and a quiet switch. command_tail joins
 * what follows argv[0] with blanks and cuts at the first carriage return. normalise_tail trims
 * blanks, takes a closing " /q" off and lowers the ASCII letters. It leaves quotes in the name,
 * and copy_source_name takes them off.
 */
#include <gtest/gtest.h>

#include "app/command_tail.hpp"

namespace {

TEST(CommandTail, ArgumentsJoinWithSingleBlanksUpToTheFirstCarriageReturn) {
    const char* argv[] = {"zoprant", "Text.TXT", "/Q"};
    EXPECT_EQ(app::command_tail(3, argv), "Text.TXT /Q");
    const char* with_cr[] = {"zoprant", "a\rb", "c"};
    EXPECT_EQ(app::command_tail(3, with_cr), "a");
    const char* none[] = {"zoprant"};
    EXPECT_EQ(app::command_tail(1, none), "");
}

TEST(CommandTail, Normalising) {
    struct Case {
        std::string tail;
        std::string name;
        bool quiet;
    };
    // The switch is one blank and "/q" at the very end, taken off once: "a.txt  /q" keeps the
    // first of its two blanks, and "x /q /q" keeps the first switch as part of the name.
    const Case cases[] = {
        {"Text.TXT /Q", "text.txt", true},
        {"/q", "/q", false},
        {"a.txt  /q", "a.txt ", true},
        {"a.txt/q", "a.txt/q", false},
        {"a /q b", "a /q b", false},
        {"   Brief.txt   ", "brief.txt", false},
        {"\tTab.txt", "\ttab.txt", false},  // only blanks are trimmed
        {"\xC4rger.TXT", "\xC4rger.txt", false},  // bytes from 0x80 stay
        {"\"Mein Brief.txt\"", "\"mein brief.txt\"", false},
        {"name\rrest", "name", false},
        {std::string("name\0rest", 9), "name", false},
        {" /q", "/q", false},  // the leading blank is gone before the switch is looked for
        {"", "", false},
        {"x /q /q", "x /q", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        const app::Argument argument = app::normalise_tail(c.tail);
        EXPECT_EQ(argument.name, c.name);
        EXPECT_EQ(argument.quiet, c.quiet);
    }
}

TEST(CommandTail, TheLettersAsTypedStayBesideTheName) {
    const app::Argument quiet = app::normalise_tail("  Brief.TXT  /Q");
    EXPECT_EQ(quiet.name, "brief.txt ");
    EXPECT_EQ(quiet.typed, "Brief.TXT ");
    EXPECT_EQ(app::normalise_tail("\"Mein Brief.txt\"").typed, "\"Mein Brief.txt\"");
    EXPECT_EQ(app::normalise_tail("\xC4rger.TXT").typed, "\xC4rger.TXT");
}

// The two ends are looked at separately, so "\"halb" loses its only quote. A lone quote is both
// ends at once and must be removed just once, leaving an empty name.
TEST(CommandTail, OneQuoteComesOffEachEndForTheCopy) {
    EXPECT_EQ(app::copy_source_name("\"mein brief.txt\""), "mein brief.txt");
    EXPECT_EQ(app::copy_source_name("\"\"x\"\""), "\"x\"");
    EXPECT_EQ(app::copy_source_name("\"halb"), "halb");
    EXPECT_EQ(app::copy_source_name("\""), "");
    EXPECT_EQ(app::copy_source_name("plain"), "plain");
}

}  // namespace
