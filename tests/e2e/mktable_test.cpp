// The table maker run as a user runs it, and its shipped tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

// The offset is lead x 256 + second - 1: the pair C3 A4 lies at 195 x 256 + 164 - 1 = 50083, and
// FF FF at 65534, the last byte of a 65,535-byte table. On a table too short for the pair, at()
// throws and the test fails instead of reading past the end. The cast keeps 0x84 at 132 where
// plain char is signed.
unsigned char entry(const std::string& table, unsigned lead, unsigned second) {
    return static_cast<unsigned char>(table.at(lead * 256 + second - 1));
}

TEST(ShippedTables, KnownEntries) {
    const std::string cp850 = read_file(table_path("cp850.bin"));
    const std::string cp437 = read_file(table_path("cp437.bin"));
    // With the full length asserted first, no lookup below can run off the end of either table.
    ASSERT_EQ(cp850.size(), 65535u);
    ASSERT_EQ(cp437.size(), 65535u);
    struct Row {
        const std::string* table;
        unsigned lead, second, byte;
    };
    // Each row is a pair and the byte it must become. The last one expects 0: CP437 has no ø, and
    // 0 is how a table marks a pair without a byte, while CP850 does hold ø, at 0x9B.
    const Row rows[] = {
        {&cp850, 0xC3, 0xA4, 0x84}, {&cp850, 0xC3, 0xB6, 0x94}, {&cp850, 0xC3, 0xBC, 0x81},
        {&cp850, 0xC3, 0x84, 0x8E}, {&cp850, 0xC3, 0x96, 0x99}, {&cp850, 0xC3, 0x9C, 0x9A},
        {&cp850, 0xC3, 0x9F, 0xE1}, {&cp850, 0xC3, 0xA9, 0x82}, {&cp850, 0xC3, 0xB8, 0x9B},
        {&cp850, 0xC2, 0xA3, 0x9C}, {&cp850, 0xC2, 0xA0, 0xFF}, {&cp437, 0xC3, 0xA4, 0x84},
        {&cp437, 0xC3, 0x9F, 0xE1}, {&cp437, 0xC2, 0xA5, 0x9D}, {&cp437, 0xC2, 0xB5, 0xE6},
        {&cp437, 0xCE, 0xB1, 0xE0}, {&cp437, 0xC3, 0xB8, 0x00},
    };
    for (const Row& r : rows) EXPECT_EQ(entry(*r.table, r.lead, r.second), r.byte) << std::hex << r.lead << " " << r.second;
}

// The shipped tables, by the names the build gives their files.
std::vector<std::pair<std::string, std::string>> shipped() {  // charset, file
    std::vector<std::pair<std::string, std::string>> all;
    // ZOPRANT_CHARSETS is a string of names split at white space. Each name is kept as it is for
    // iconv_open, and its lower-case copy names the file: CP850 goes with cp850.bin.
    std::istringstream names(ZOPRANT_CHARSETS);
    std::string charset;
    while (names >> charset) {
        std::string file = charset;
        // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
        // before the call.
        for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        all.emplace_back(charset, file + ".bin");
    }
    return all;
}

// Works backwards from the tables: each nonzero byte is decoded by iconv from the table's own
// character set, and must give exactly the two UTF-8 bytes that led to it. A wrong byte, or one
// whose character has another length in UTF-8, fails the comparison.
TEST(ShippedTables, EveryEntryConvertsBackToItsPair) {
    // A lower bound on the list, since an empty one would let the loop below pass without looking
    // at a single table.
    ASSERT_GE(shipped().size(), 22u);
    for (const auto& [charset, file] : shipped()) {
        SCOPED_TRACE(file);
        const std::string table = read_file(table_path(file));
        ASSERT_EQ(table.size(), 65535u);
        const iconv_t back = iconv_open("UTF-8", charset.c_str());
        // iconv_open reports failure with the value -1 cast to its handle type, not with a null
        // pointer.
        ASSERT_NE(back, reinterpret_cast<iconv_t>(-1));
        int mapped = 0;
        // Leads C2 to DF with second bytes 80 to BF are the 30 x 64 = 1920 two-byte UTF-8
        // sequences; C0 and C1 would only be overlong forms of ASCII.
        for (unsigned lead = 0xC2; lead <= 0xDF; ++lead)
            for (unsigned second = 0x80; second <= 0xBF; ++second) {
                const unsigned char byte = entry(table, lead, second);
                // 0 means unmapped, so there is nothing to convert back.
                if (byte == 0) continue;
                ++mapped;
                // iconv moves both pointers and counts both lengths down as it works, so the
                // buffers and all four variables are set up anew for each byte.
                char in[1] = {static_cast<char>(byte)};
                char out[8] = {};
                char* in_ptr = in;
                char* out_ptr = out;
                std::size_t in_left = 1;
                std::size_t out_left = sizeof out;
                // A call with null buffers puts the descriptor back in its initial state, so that
                // no shift state from one byte reaches the next.
                iconv(back, nullptr, nullptr, nullptr, nullptr);
                ASSERT_NE(iconv(back, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1));
                // The distance out_ptr has moved is the number of bytes written; taking just those
                // makes the length part of the comparison.
                EXPECT_EQ(std::string(out, static_cast<std::size_t>(out_ptr - out)),
                          std::string({static_cast<char>(lead), static_cast<char>(second)}))
                    << std::hex << lead << " " << second << " -> " << unsigned{byte};
            }
        iconv_close(back);
        EXPECT_GT(mapped, 20) << "hardly a table";
    }
}

// The two loops together cover the whole table. The first looks at leads C2 to FF with all 256
// second bytes, 62 x 256 = 15872 entries from offset 49663 on; the second takes the 49663 bytes
// before them. That makes 65,535, and outside the valid pairs each must be 0.
TEST(ShippedTables, OnlyValidTwoByteSequencesAreMapped) {
    for (const auto& [charset, name] : shipped()) {
        const std::string table = read_file(table_path(name));
        for (unsigned lead = 0xC2; lead <= 0xFF; ++lead)
            for (unsigned second = 0; second <= 0xFF; ++second) {
                const bool valid = lead <= 0xDF && second >= 0x80 && second <= 0xBF;
                if (!valid) {
                    // A second byte of 0 is a real entry too: for lead C2 it is offset 49663, just
                    // where the last loop stops.
                    ASSERT_EQ(entry(table, lead, second), 0) << name << " " << lead << " " << second;
                }
            }
        for (std::size_t offset = 0; offset < 0xC2 * 256 - 1; ++offset) ASSERT_EQ(table[offset], '\0');
    }
}

// Takes CP850 text to UTF-8 with the system's iconv, makes the table, and lets zoprant convert the
// text back. The result must be the original bytes, less those whose characters the table cannot
// hold.
TEST(Mktable, RoundTripThroughIconvAndBack) {
    ScratchDir dir;
    std::string cp850;
    for (int c = 0x20; c < 0x100; ++c) cp850 += static_cast<char>(c);
    cp850 += "\r\n";
    dir.write("orig.txt", cp850);
    const RunResult to_utf8 = run_program("/usr/bin/iconv", {"-f", "CP850", "-t", "UTF-8", "orig.txt", "-o", "utf8.txt"}, dir.path());
    ASSERT_EQ(to_utf8.exit_status, 0) << to_utf8.err;
    // Without -o the maker writes zoprant.bin in its working directory, which is where the zoprant
    // run below picks it up.
    ASSERT_EQ(run_program(mktable_binary(), {"CP850"}, dir.path()).exit_status, 0);
    // Characters of three UTF-8 bytes (the box drawings) are no pairs: keep to those of one or two.
    std::string two_byte;
    const std::string utf8 = dir.read("utf8.txt");
    std::string expected;
    // i walks the UTF-8 bytes and c counts characters. As CP850 has one byte for each character,
    // cp850[c] is the byte that the sequence at i came from, and c must go up for skipped
    // characters too.
    for (std::size_t i = 0, c = 0; i < utf8.size(); ++c) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone tells the length of the sequence: below 80 one byte, below E0 two,
        // below F0 three, otherwise four.
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (n <= 2) {
            two_byte += utf8.substr(i, n);
            expected += cp850[c];
        }
        i += n;
    }
    dir.write("brief.txt", two_byte);
    const RunResult run = run_program(zoprant_binary(), {"brief.txt", "/q"}, dir.path());
    // No output means no warnings: each pair in the text had an entry in the table.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(dir.read("zoprant.out"), expected);
    // Guards against a filter that dropped nearly everything and so left two short, equal strings.
    EXPECT_GT(expected.size(), 150u);
}

// Status 1 is for a character set that can give no table, status 2 for a wrong command line.
// Either way an existing zoprant.bin must keep its contents.
TEST(Mktable, Refusals) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"NO-SUCH-CHARSET"}, 1, "zoprant-mktable: unknown character set"},
        {{"UTF-16"}, 1, "is not a single-byte character set"},
        {{"UTF-8"}, 1, "is not a single-byte character set"},
        {{}, 2, "no character set given"},
        {{"--bogus"}, 2, "unknown option"},
        {{"CP850", "CP437"}, 2, "one character set only"},
        {{"-o"}, 2, "needs a file name"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        dir.write("zoprant.bin", "old");
        const RunResult run = run_program(mktable_binary(), c.args, dir.path());
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(dir.read("zoprant.bin"), "old");
    }
}

TEST(Mktable, ReplacesAtomicallyOrNotAtAll) {
    ScratchDir dir;
    dir.write("zoprant.bin", "old");
    ASSERT_EQ(run_program(mktable_binary(), {"CP850"}, dir.path()).exit_status, 0);
    EXPECT_EQ(dir.read("zoprant.bin"), read_file(table_path("cp850.bin")));
    // A directory that cannot take the temporary file: the old table stays whole.
    mkdir(dir.file("ro").c_str(), 0755);
    dir.write("ro/zoprant.bin", "old");
    // Without write permission on the directory no new file can be made in it, although
    // zoprant.bin itself could still be written. A maker that overwrote the old table in place
    // would be found out here.
    chmod(dir.file("ro").c_str(), 0555);
    const RunResult refused = run_program(mktable_binary(), {"-o", "ro/zoprant.bin", "CP437"}, dir.path());
    // Root is not held back by the directory's mode, so the refusal can be expected of other users
    // only.
    if (geteuid() != 0) {
        EXPECT_EQ(refused.exit_status, 1);
        EXPECT_EQ(dir.read("ro/zoprant.bin"), "old");
    }
    // With -o, the name "-" stands for standard output, and the bytes there must be the whole
    // table with nothing added.
    const RunResult to_stdout = run_program(mktable_binary(), {"-o", "-", "CP437"}, dir.path());
    EXPECT_EQ(to_stdout.out, read_file(table_path("cp437.bin")));
}

TEST(Mktable, OutputThatIsNoPlainFile) {
    ScratchDir dir;
    const std::string cp850 = read_file(table_path("cp850.bin"));
    struct stat st {};

    // A FIFO is refused at once, and stays a FIFO.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
    // No reader has the FIFO open, so a plain blocking open for writing would hang here. The run
    // has to look at the file's type before that.
    const RunResult fifo = run_program(mktable_binary(), {"-o", "fifo", "CP850"}, dir.path());
    EXPECT_EQ(fifo.exit_status, 1);
    EXPECT_NE(fifo.err.find("FIFO"), std::string::npos) << fifo.err;
    // lstat, here and for the link below, looks at the name itself; stat would follow a symbolic
    // link and hide whether it had been replaced by a plain file.
    ASSERT_EQ(lstat(dir.file("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A symbolic link is followed: its target gets the table, the link stays.
    mkdir(dir.file("tables").c_str(), 0755);
    dir.write("tables/real.bin", "old");
    ASSERT_EQ(symlink("tables/real.bin", dir.file("link.bin").c_str()), 0);
    EXPECT_EQ(run_program(mktable_binary(), {"-o", "link.bin", "CP850"}, dir.path()).exit_status, 0);
    ASSERT_EQ(lstat(dir.file("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("tables/real.bin"), cp850);

    // The old table's permissions are kept.
    chmod(dir.file("tables/real.bin").c_str(), 0640);
    // A table put in place as a new file would have that file's own mode, so 0640 is there
    // afterwards only if the maker carries it over.
    EXPECT_EQ(run_program(mktable_binary(), {"-o", "tables/real.bin", "CP437"}, dir.path()).exit_status, 0);
    ASSERT_EQ(stat(dir.file("tables/real.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A character device is written in place and stays a device.
    if (mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        // Device 1:3 is Linux's null device, which discards what is written. What can be checked
        // is the status, and that the name was not replaced by a plain file.
        EXPECT_EQ(run_program(mktable_binary(), {"-o", "null", "CP850"}, dir.path()).exit_status, 0);
        ASSERT_EQ(lstat(dir.file("null").c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    } else {
        std::cout << "[ note ] mknod refused here (needs root): the device case is not tried\n";
    }
}

TEST(Mktable, ASignalThatEndsTheMakerLeavesNoTemporaryFile) {
    // A file size limit ends the maker with SIGXFSZ in the middle of writing
    // the temporary file.
    ScratchDir dir;
    dir.write("zoprant.bin", "old");
    RunOptions small;
    // 1000 bytes is far below the 65,535 of a table, so the limit is met while the table is being
    // written.
    small.max_file_bytes = 1000;
    const RunResult cut = run_program(mktable_binary(), {"CP850"}, dir.path(), small);
    // 128 plus the signal number is how a run ended by a signal shows here, so this also proves
    // that the maker did not exit by itself.
    EXPECT_EQ(cut.exit_status, 128 + SIGXFSZ);
    EXPECT_EQ(dir.read("zoprant.bin"), "old");
    // zoprant.bin must be the one entry left in the directory, whatever name the temporary file
    // had.
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
        EXPECT_EQ(e.path().filename(), "zoprant.bin");
    }
    EXPECT_EQ(entries, 1u);
}

// The --list lines: name -> (mapped, beyond two bytes, aliases).
struct Listed {
    // The counts stay at -1 if a line ends after its name, as the reads then fail before storing
    // anything.
    int mapped = -1;
    int beyond = -1;
    std::string aliases;
};
// Runs --list and reads each line as a name, two counts and the rest as aliases. Lines that begin
// with # are skipped.
std::map<std::string, Listed> listing(const ScratchDir& dir) {
    const RunResult run = run_program(mktable_binary(), {"--list"}, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::map<std::string, Listed> all;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("#")) continue;
        std::istringstream words(line);
        std::string name;
        Listed l;
        words >> name >> l.mapped >> l.beyond;
        std::getline(words, l.aliases);
        all[name] = l;
    }
    return all;
}

TEST(Mktable, ListsEveryCharsetATableCanBeMadeForOnce) {
    ScratchDir dir;
    const auto all = listing(dir);
    EXPECT_GT(all.size(), 50u);
    // Finds the listed name for a name or alias, or gives an empty string. The aliases are closed
    // with a comma and searched for the alias between a blank and a comma, so that CP85 does not
    // match inside CP850.
    const auto named = [&](const std::string& alias) {
        for (const auto& [name, l] : all)
            if (name == alias || (", " + l.aliases + ",").find(" " + alias + ",") != std::string::npos) return name;
        return std::string();
    };
    for (const char* wanted : {"CP850", "CP852", "CP858", "CP437", "ISO-8859-15", "CP1252"})
        EXPECT_NE(named(wanted), "") << wanted << " is not listed";
    for (const char* unwanted : {"UTF-16", "UTF-8", "SJIS", "SHIFT_JIS", "EUC-JP", "UTF-7"})
        EXPECT_EQ(named(unwanted), "") << unwanted << " cannot give a table but is listed";
    // CP858 is CP850 with the euro sign for the dotless i: one character fewer
    // in its table, one more that no table can hold.
    const Listed cp850 = all.at(named("CP850"));
    const Listed cp858 = all.at(named("CP858"));
    // The dotless i is U+0131, two bytes in UTF-8 (C4 B1); the euro sign is U+20AC, three bytes
    // (E2 82 AC). The exchange therefore moves one character from the first count to the second.
    EXPECT_EQ(cp858.mapped, cp850.mapped - 1);
    EXPECT_EQ(cp858.beyond, cp850.beyond + 1);
    EXPECT_EQ(all.at(named("ISO-8859-15")).beyond, 1);  // the euro sign alone
}

TEST(Mktable, SaysWhatTheTableCannotHold) {
    ScratchDir dir;
    const RunResult cp858 = run_program(mktable_binary(), {"-o", "t.bin", "CP858"}, dir.path());
    EXPECT_EQ(cp858.exit_status, 0);
    EXPECT_NE(cp858.err.find("31 characters of CP858 need three or more UTF-8 bytes"), std::string::npos) << cp858.err;
    // The note must show the characters themselves, not just their number. CP850 has no euro sign,
    // so its note below must not contain one.
    EXPECT_NE(cp858.err.find("\u20AC"), std::string::npos) << cp858.err;
    const RunResult cp850 = run_program(mktable_binary(), {"-o", "t.bin", "CP850"}, dir.path());
    EXPECT_EQ(cp850.err.find("\u20AC"), std::string::npos) << cp850.err;
    // ISO-8859-1 ends at U+00FF, and two UTF-8 bytes reach up to U+07FF, so nothing is left out.
    const RunResult latin1 = run_program(mktable_binary(), {"-o", "t.bin", "ISO-8859-1"}, dir.path());
    EXPECT_NE(latin1.err.find("can hold them all"), std::string::npos) << latin1.err;
}

TEST(Mktable, TranslitAndTheLocale) {
    ScratchDir dir;
    ASSERT_EQ(run_program(mktable_binary(), {"--translit", "-o", "t.bin", "CP437"}, dir.path()).exit_status, 0);
    const std::string table = dir.read("t.bin");
    // CP437 has no Ő, so --translit settles for the plain letter O. Such a pair lands on a byte
    // below 0x80.
    EXPECT_EQ(entry(table, 0xC5, 0x90), 'O');  // Ő
    EXPECT_EQ(entry(table, 0xC3, 0xA4), 0x84);  // exact mappings stay
}

TEST(Mktable, QuietLeavesOutTheNoteUnlessTheBuildIsVerbose) {
    ScratchDir dir;
    // Through env, so that a VERBOSE of the test's own surroundings does not count.
    const RunResult quiet =
        run_program("/usr/bin/env", {"-u", "VERBOSE", mktable_binary(), "--quiet", "-o", "t.bin", "CP850"}, dir.path());
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(dir.read("t.bin"), read_file(table_path("cp850.bin")));
    for (const char* verbose : {"VERBOSE=1", "VERBOSE="}) {
        const RunResult run =
            run_program("/usr/bin/env", {verbose, mktable_binary(), "--quiet", "-o", "t.bin", "CP850"}, dir.path());
        EXPECT_EQ(run.exit_status, 0);
        // Both sides are truth values: the note must be missing exactly when VERBOSE is set but
        // empty. An empty VERBOSE counts as not set, and any run with VERBOSE=1 prints the note in
        // spite of --quiet.
        EXPECT_EQ(run.err.find("30 characters of CP850 need three or more UTF-8 bytes") == std::string::npos,
                  std::string(verbose) == "VERBOSE=")
            << verbose << ": " << run.err;
    }
}

TEST(Mktable, HelpAndVersionFailWhenTheirOutputCannotBeWritten) {
    ScratchDir dir;
    RunOptions to_full;
    // On Linux every write to /dev/full fails with ENOSPC, as on a full disk.
    to_full.stdout_path = "/dev/full";
    for (const char* option : {"--help", "--version"}) {
        // The same option first runs with a working output, so that the failure after it can come
        // only from the output.
        const RunResult fine = run_program(mktable_binary(), {option}, dir.path());
        EXPECT_EQ(fine.exit_status, 0) << option;
        EXPECT_FALSE(fine.out.empty()) << option;
        const RunResult full = run_program(mktable_binary(), {option}, dir.path(), to_full);
        EXPECT_EQ(full.exit_status, 1) << option;
        EXPECT_EQ(full.err, "zoprant-mktable: cannot write standard output\n") << option;
    }
    const RunResult list = run_program(mktable_binary(), {"--list"}, dir.path(), to_full);
    EXPECT_EQ(list.exit_status, 1);
    dir.write("a.txt", "\u00e4\n");
    EXPECT_EQ(run_program(mktable_binary(), {"--check", "a.txt", "CP850"}, dir.path(), to_full).exit_status, 1);
}

TEST(Mktable, DumpListsWhatZoprantReadsAndFailsForAFileTooShortForATable) {
    ScratchDir dir;
    std::string table(50084, '\0');
    // Offset 50083 is the entry of C3 A4 (ä) and the last byte of this file. A reader that stopped
    // one byte early would miss it, and all pairs after it read as 0.
    table[50083] = '\x84';
    dir.write("short.bin", table);
    dir.write("empty.bin", "");
    dir.write("whole.bin", read_file(table_path("cp850.bin")));
    dir.write("long.bin", read_file(table_path("cp850.bin")) + std::string(70000 - 65535, 'x'));
    const std::string what_a_table_is =
        " long, not 65,535: no conversion table. A table holds, for each pair of a lead byte L (194 to 255) and a "
        "byte S, the byte that replaces it at offset L x 256 + S - 1; zoprant reads 0 past the end of a shorter "
        "file (make one with zoprant-mktable CHARSET)\n";
    const RunResult run = run_program(mktable_binary(), {"--dump", "short.bin"}, dir.path());
    EXPECT_EQ(run.exit_status, 1);
    // The listing comes out in spite of status 1. One mapped and 1919 unmapped make up the 1920
    // two-byte characters.
    EXPECT_EQ(run.out, "C3 A4  U+00E4  \xC3\xA4  84\n1 mapped, 1919 unmapped two-byte characters\n");
    EXPECT_EQ(run.err, "zoprant-mktable: 'short.bin' is 50,084 bytes" + what_a_table_is);
    const RunResult empty = run_program(mktable_binary(), {"--dump", "empty.bin"}, dir.path());
    EXPECT_EQ(empty.exit_status, 1);
    EXPECT_EQ(empty.out, "0 mapped, 1920 unmapped two-byte characters\n");
    EXPECT_EQ(empty.err, "zoprant-mktable: 'empty.bin' is 0 bytes" + what_a_table_is);
    const RunResult whole = run_program(mktable_binary(), {"--dump", "whole.bin"}, dir.path());
    EXPECT_EQ(whole.exit_status, 0);
    EXPECT_EQ(whole.err, "");
    EXPECT_NE(whole.out.find("C3 A4  U+00E4  \xC3\xA4  84\n"), std::string::npos);
    // A longer file is a table to zoprant, which never reads past 65,535:
    // listed as the table it holds, and so said.
    const std::string reads_a_table = ": zoprant reads its first 65,535 bytes as the table and never the rest\n";
    const RunResult longer = run_program(mktable_binary(), {"--dump", "long.bin"}, dir.path());
    EXPECT_EQ(longer.exit_status, 0);
    EXPECT_EQ(longer.out, whole.out);
    EXPECT_EQ(longer.err, "zoprant-mktable: note: 'long.bin' is 70,000 bytes long, not 65,535" + reads_a_table);
    EXPECT_EQ(run_program(mktable_binary(), {"--dump", "missing.bin"}, dir.path()).exit_status, 1);
    // "-" is standard input, as for -o; a stream longer than a table is said to be.
    RunOptions from_table;
    from_table.stdin_path = dir.file("whole.bin");
    EXPECT_EQ(run_program(mktable_binary(), {"--dump", "-"}, dir.path(), from_table).out, whole.out);
    from_table.stdin_path = dir.file("short.bin");
    const RunResult piped = run_program(mktable_binary(), {"--dump", "-"}, dir.path(), from_table);
    // The listing is the same as from the file; only the message differs, with standard input in
    // place of the quoted name.
    EXPECT_EQ(piped.out, run.out);
    EXPECT_EQ(piped.err, "zoprant-mktable: standard input is 50,084 bytes" + what_a_table_is);
    from_table.stdin_path = dir.file("long.bin");
    const RunResult long_stream = run_program(mktable_binary(), {"--dump", "-"}, dir.path(), from_table);
    EXPECT_EQ(long_stream.exit_status, 0);
    EXPECT_EQ(long_stream.out, whole.out);
    EXPECT_EQ(long_stream.err, "zoprant-mktable: note: standard input is 70,000 bytes long, not 65,535" + reads_a_table);
}

// The chart's cell of byte `byte`: its 9 columns on its row, blanks around
// left out (a glyph is one column of one or two bytes).
std::string chart_cell(const std::string& chart, unsigned byte) {
    std::istringstream lines(chart);
    // A row holds the bytes that share a low hex digit and begins with that digit: 0x84 is on the
    // row that starts with _4.
    const std::string row = std::string("_") + "0123456789ABCDEF"[byte % 16] + " ";
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(row)) continue;
        std::vector<std::string> columns;
        // Splits the row into screen columns: a UTF-8 continuation byte (10xxxxxx) joins the
        // column before it, so ä takes one column though it is two bytes.
        for (const char b : line) {
            if ((static_cast<unsigned char>(b) & 0xC0) == 0x80 && !columns.empty()) columns.back() += b;
            else columns.emplace_back(1, b);
        }
        std::string cell;
        // Three columns of row label come first, then nine for each high digit from 8 on: 0x84
        // starts at column 3, 0xE1 at 3 + 6 x 9 = 57. The byte must be 0x80 or more, or the
        // unsigned subtraction wraps round.
        const std::size_t first = 3 + (byte / 16 - 8) * 9;
        // The second condition is for the end of a row, where the last cell may be shorter than
        // nine columns.
        for (std::size_t i = first; i < first + 9 && i < columns.size(); ++i) cell += columns[i];
        while (!cell.empty() && cell.back() == ' ') cell.pop_back();
        // In an empty cell find_first_not_of gives npos, and substr would throw; the minimum turns
        // that into an empty string.
        return cell.substr(std::min(cell.find_first_not_of(' '), cell.size()));
    }
    return "(no row)";
}

TEST(Mktable, ChartShowsTheCharacterOfEveryByteInAUtf8LocaleAndCodePointsInC) {
    ScratchDir dir;
    const auto chart = [&](const char* locale, std::vector<std::string> args, const RunOptions& options = {}) {
        // LC_ALL overrides the other locale variables, and env removes LANG and LC_CTYPE as well,
        // so the chart depends on the given locale and not on the one the tests run in.
        args.insert(args.begin(), {"-u", "LANG", "-u", "LC_CTYPE", std::string("LC_ALL=") + locale, mktable_binary()});
        return run_program("/usr/bin/env", args, dir.path(), options);
    };
    const RunResult utf8 = chart("C.UTF-8", {"--chart", table_path("cp437.bin")});
    EXPECT_EQ(utf8.exit_status, 0) << utf8.err;
    EXPECT_EQ(utf8.err, "");
    const std::vector<std::string> head = {
        table_path("cp437.bin") + ": the two-byte character that becomes each byte 0x80 to 0xFF",
        "   8_       9_       A_       B_       C_       D_       E_       F_",
        "_0 \u00c7 00C7   \u00c9 00C9   \u00e1 00E1   -        -        -        \u03b1 03B1   -"};
    std::istringstream lines(utf8.out);
    for (const std::string& want : head) {
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, want);
    }
    struct Cell {
        unsigned byte;
        const char* utf8;
        const char* c;
    };
    const Cell cells[] = {
        {0x84, "\u00e4 00E4", "U+00E4"},  // ä
        {0xE1, "\u00df 00DF", "U+00DF"},  // ß
        {0xB0, "-", "-"},                 // a box drawing: three UTF-8 bytes, no pair reaches it
        {0xFF, "U+00A0", "U+00A0"},       // the no-break space shows no glyph
    };
    const RunResult in_c = chart("C", {"--chart", "-"}, [] {
        RunOptions o;
        o.stdin_path = table_path("cp437.bin");
        return o;
    }());
    EXPECT_EQ(in_c.exit_status, 0);
    EXPECT_TRUE(in_c.out.starts_with("standard input: the two-byte character")) << in_c.out;
    // In the C locale no byte above 0x7F may come out, in the title, the cells or the summary.
    EXPECT_TRUE(std::all_of(in_c.out.begin(), in_c.out.end(), [](char b) { return (b & 0x80) == 0; })) << in_c.out;
    for (const Cell& c : cells) {
        EXPECT_EQ(chart_cell(utf8.out, c.byte), c.utf8) << std::hex << c.byte;
        EXPECT_EQ(chart_cell(in_c.out, c.byte), c.c) << std::hex << c.byte;
    }
    // 66 bytes reached by 66 characters means one character for each, and 66 + 1854 = 1920
    // accounts for them all.
    EXPECT_NE(utf8.out.find("\n66 of the 128 bytes are reached; of the 1920 two-byte characters 66 are mapped, 1854 "
                            "unmapped\n"),
              std::string::npos)
        << utf8.out;

    // Several characters on one byte: the lowest, and how many more.
    ASSERT_EQ(run_program(mktable_binary(), {"--quiet", "--translit", "-o", "t.bin", "CP437"}, dir.path()).exit_status, 0);
    const RunResult loose = chart("C.UTF-8", {"--chart", "t.bin"});
    // The cell shows U+03AD, the lowest of the three; U+03B5 and U+03F5 are the two counted by +2.
    EXPECT_EQ(chart_cell(loose.out, 0xEE), "\u03ad 03AD+2");  // έ, and ε and ϵ beside it
    // Characters that became plain ASCII, as Ő becomes O, have no cell in a chart that starts at
    // 0x80, so the summary counts them.
    EXPECT_NE(loose.out.find(" (352 to bytes below 0x80)"), std::string::npos) << loose.out;

    // A byte too many: zoprant takes it as the table it holds, and so does the chart.
    dir.write("65536.bin", read_file(table_path("cp437.bin")) + "x");
    const RunResult longer = chart("C.UTF-8", {"--chart", "65536.bin"});
    EXPECT_EQ(longer.exit_status, 0);
    // The first line names the file and so differs; from its line end on, the two charts must be
    // equal.
    EXPECT_EQ(longer.out.substr(longer.out.find('\n')), utf8.out.substr(utf8.out.find('\n')));
    EXPECT_TRUE(longer.err.starts_with("zoprant-mktable: note: '65536.bin' is 65,536 bytes long")) << longer.err;

    // A file that is no table: the chart of what zoprant reads, and a failure.
    dir.write("text.bin", std::string(535, 'x'));
    const RunResult text = chart("C.UTF-8", {"--chart", "text.bin"});
    EXPECT_EQ(text.exit_status, 1);
    // The first two-byte pair, C2 80, has its entry at 194 x 256 + 128 - 1 = 49791, far past these
    // 535 bytes. The x bytes are therefore not read as entries, and the cell is empty.
    EXPECT_EQ(chart_cell(text.out, 0x84), "-");
    EXPECT_TRUE(text.err.starts_with("zoprant-mktable: 'text.bin' is 535 bytes long, not 65,535: no conversion table."))
        << text.err;
}

}  // namespace
