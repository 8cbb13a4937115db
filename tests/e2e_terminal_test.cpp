// zoprant in a real terminal (tmux), as a user sees it: the screen captured
// row by row, the key prompt, the break, the terminal left as it was found.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/expect.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"
#include "support/terminal.hpp"

namespace {

using namespace testing_support;

const std::string credit = "Aus der ZOPRANT-Werkstatt, Version 1.0 vom 30. September 2006.";
// Compared with a whole screen row, so the two blanks before "an" count. At 71 columns it fits on
// one row of an 80-column terminal.
const std::string stop_line = "STOP in Zeile Keine Zeilennummer in Modul ZOPRANT  an Adresse 1F35:00E5";
// The parameter is the terminal's width and height, in that order.
class Terminal : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Terminal, FullRunOfAGermanLetter) {
    ScratchDir dir;
    const std::string letter = read_file(ZOPRANT_SOURCE_DIR "/examples/brief.txt");
    dir.write("brief.txt", letter);
    dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
    int pairs = 0;
    // A byte above 193 opens a two-byte pair and the loop steps over its second byte: C3 BC C3 9F
    // counts as 2 pairs, not 4 bytes.
    for (std::size_t i = 0; i < letter.size(); ++i)
        if (static_cast<unsigned char>(letter[i]) > 193) ++pairs, ++i;
    // Both divisions drop the remainder. The result stays below 80, so the dots fit on one row at
    // both sizes: 800 bytes give 800 / 12 = 66 dots, 8000 give 8000 / 102 = 78.
    const int dot_count = static_cast<int>(letter.size() / (letter.size() / 80 + 2));
    const auto [width, height] = GetParam();
    START_TMUX(tmux, width, height, dir);

    tmux.type_line("zoprant brief.txt; echo rc=$?");
    // The typed command holds "rc=$?", so its own echo on the screen cannot satisfy this wait.
    ASSERT_TRUE(tmux.wait_for_text("rc=0")) << join(tmux.screen());
    Rows expected{"$ zoprant brief.txt; echo rc=$?",
                  "",
                  "ZOPRANT. UTF8-Zeichen in ASCII zeichen wandeln.",
                  credit,
                  "Siehe auch https://zoprant.example/",
                  "File: brief.txt",
                  dots(dot_count),
                  std::to_string(pairs) + " Zeichen umgewandelt.",
                  "Zeilen&: " + std::to_string(pairs),
                  "rc=0",
                  "$"};
    // Pads with empty rows to the full height, so the comparison also proves that nothing was
    // written below the last prompt.
    expected.resize(static_cast<std::size_t>(height));
    EXPECT_EQ(tmux.screen(), expected) << join(tmux.screen());
    // Cursor shown, wrapping on and the scroll region over the full height, counted from 0: "1 1 0
    // 24" for 25 rows.
    EXPECT_EQ(tmux.pane("#{cursor_flag} #{wrap_flag} #{scroll_region_upper} #{scroll_region_lower}"),
              "1 1 0 " + std::to_string(height - 1));
    // Each two-byte pair becomes one byte, so the output is shorter by one byte a pair.
    EXPECT_EQ(dir.read("zoprant.out").size(), letter.size() - static_cast<std::size_t>(pairs));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Terminal, ::testing::Values(std::pair{80, 25}, std::pair{100, 40}));

TEST(TerminalScreen, ABackgroundJobRunsToItsEndWithoutTouchingTheTerminal) {
    ScratchDir dir;
    // The literal is split before "e" because a hex escape would take that letter as another
    // digit.
    dir.write("brief.txt", "Gr\xC3\xBC\xC3\x9F" "e\r\n");
    START_TMUX(tmux, 80, 25, dir);
    // A job that changed the terminal's modes or waited for a key would be stopped.
    tmux.type_line("zoprant brief.txt & wait $!; echo rc=$?; zoprant fehlt.txt & wait $!; echo rc=$?");
    // The second job starts after the first one's status is printed, so once rc=1 shows, rc=3 must
    // be there too.
    ASSERT_TRUE(tmux.wait_for_text("rc=1")) << join(tmux.screen());
    EXPECT_TRUE(has_row(tmux.screen(), "rc=3")) << join(tmux.screen());  // no table: the pairs went out as 0
    EXPECT_FALSE(tmux.wait_for_text("Beliebige", 0.2));
    EXPECT_EQ(tmux.pane("#{cursor_flag} #{wrap_flag}"), "1 1");
}

TEST(TerminalScreen, ANarrowTerminalWrapsTheLinesItself) {
    ScratchDir dir;
    START_TMUX(tmux, 40, 20, dir);
    // With standard input redirected the run ends without a key; otherwise rc=1 would not come.
    tmux.type_line("zoprant fehlt.txt < /dev/null; echo rc=$?");
    ASSERT_TRUE(tmux.wait_for_text("rc=1")) << join(tmux.screen());
    const Rows rows = tmux.screen();
    // The credit line of 63 columns continues on the next row, nothing lost.
    const auto credit_row = std::find(rows.begin(), rows.end(), credit.substr(0, 40));
    // Must stop the test here, as the next check reads the row after this one.
    ASSERT_NE(credit_row, rows.end()) << join(rows);
    EXPECT_EQ(*(credit_row + 1), credit.substr(40));
    EXPECT_EQ(tmux.pane("#{cursor_flag} #{wrap_flag}"), "1 1");
}

TEST(TerminalScreen, ControlBytesAndAnUmlautInTheName) {
    ScratchDir dir;
    // The shell's printf makes the tab, the backspace and byte 0x81, which is ü in code page 850.
    // On screen the tab after "File: a" leaves one blank, and the backspace lets "c" overwrite
    // "b".
    dir.write("run.sh", "exec zoprant \"$(printf 'a\\tb\\bc\\201.txt')\"\n");
    START_TMUX(tmux, 80, 25, dir);
    tmux.type_line("sh run.sh; echo rc=$?");
    ASSERT_TRUE(tmux.wait_for_text(key_prompt)) << join(tmux.screen());
    EXPECT_TRUE(has_row(tmux.screen(), "File: a c\u00fc.txt")) << join(tmux.screen());
    past_the_pause();
    tmux.keys("x");
    EXPECT_TRUE(tmux.wait_for_text("rc=1")) << join(tmux.screen());
}

TEST(TerminalScreen, StopWaitsForAKeyAndKeepsTheBottomRowFree) {
    ScratchDir dir;
    START_TMUX(tmux, 80, 25, dir);
    // The 40 numbers overfill the 25 rows, so the run starts at the bottom and its output scrolls.
    tmux.type_line("seq 40; zoprant fehlt.txt; echo rc=$?");
    ASSERT_TRUE(tmux.wait_for_text(key_prompt)) << join(tmux.screen());
    Rows rows = tmux.screen();
    const Rows tail(rows.end() - 8, rows.end());
    EXPECT_EQ(tail, (Rows{"File: fehlt.txt", "Keine Datei vorhanden!", "", "", stop_line, "", key_prompt, ""}))
        << join(rows);
    EXPECT_EQ(tmux.pane("#{cursor_flag}"), "0") << "the cursor is hidden while the run waits";

    past_the_pause();
    tmux.keys("C-c");  // the interrupt key does not end the wait
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Searching for the bare "rc=" works because the numbers have pushed the typed command, which
    // holds it too, off the screen.
    EXPECT_FALSE(tmux.wait_for_text("rc=", 0.1)) << join(tmux.screen());

    tmux.keys("x");
    ASSERT_TRUE(tmux.wait_for_text("rc=1")) << join(tmux.screen());
    rows = tmux.screen();
    EXPECT_EQ(Rows(rows.end() - 3, rows.end()), (Rows{key_prompt, "rc=1", "$"})) << join(rows);
    EXPECT_EQ(tmux.pane("#{cursor_flag} #{wrap_flag}"), "1 1");
}

TEST(TerminalScreen, NoKeyPromptWhenAStandardHandleIsRedirected) {
    ScratchDir dir;
    START_TMUX(tmux, 80, 25, dir);
    tmux.type_line("zoprant fehlt.txt < /dev/null; echo rc=$?");
    ASSERT_TRUE(tmux.wait_for_text("rc=1")) << join(tmux.screen());
    tmux.type_line("zoprant fehlt.txt > out.txt; echo rc=$?");
    // Counts whole rows, since the first run's "rc=1" is still on the screen and a plain text
    // search would succeed at once.
    ASSERT_TRUE(tmux.wait_for([](const Rows& rows) { return std::count(rows.begin(), rows.end(), "rc=1") == 2; }))
        << join(tmux.screen());
    for (const auto& row : tmux.screen()) EXPECT_EQ(row.find("Beliebige"), std::string::npos) << row;
    EXPECT_EQ(dir.read("out.txt").find("Beliebige"), std::string::npos);
}

TEST(TerminalScreen, CtrlCDuringTheRunBreaksThenThePromptWaits) {
    ScratchDir dir;
    // The text is 48 MiB so that the run is still going when the keys arrive, and pure ASCII so
    // that the output must equal a prefix of the input.
    std::string big;
    while (big.size() < 48u << 20) big += "Eine Zeile ohne Umlaute, nur um Zeit zu brauchen.\r\n";
    dir.write("gross.txt", big);
    START_TMUX(tmux, 80, 25, dir);
    tmux.type_line("zoprant gross.txt; echo rc=$?");
    ASSERT_TRUE(tmux.wait_for([](const Rows& rows) {
        return std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return r.starts_with(".."); });
    }, 60)) << join(tmux.screen());
    // The output paused (Ctrl+S) holds the run in a write when the break
    // comes; the notice shows once the output goes on.
    tmux.keys("C-s");
    // The pauses give each key time to take effect before the next, so the output is held when the
    // interrupt arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tmux.keys("C-c");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    tmux.keys("C-q");
    ASSERT_TRUE(tmux.wait_for_text(key_prompt)) << join(tmux.screen());
    const Rows rows = tmux.screen();
    const auto prompt = std::find(rows.begin(), rows.end(), key_prompt);
    // The row above the prompt is read next, so the prompt must not be on the first row.
    ASSERT_NE(prompt, rows.begin());
    // The notice follows the last dot on the same row, and the prompt stands directly below.
    EXPECT_TRUE((prompt - 1)->ends_with(".*Unterbrochen*")) << join(rows);
    past_the_pause();
    tmux.keys("Enter");
    // 130 is 128 plus 2, the number of SIGINT.
    EXPECT_TRUE(tmux.wait_for_text("rc=130")) << join(tmux.screen());
    const std::size_t written = dir.read("zoprant.out").size();
    // A complete output would mean the break came too late to test anything.
    EXPECT_LT(written, big.size());
    EXPECT_EQ(dir.read("zoprant.out"), big.substr(0, written));
}

}  // namespace
