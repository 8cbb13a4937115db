// The screen-mode console writer against its model of the text screen, and
// the terminal bytes it sends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <optional>

#include "rt/console/console.hpp"
#include "rt/console/cp437.hpp"
#include "rt/console/screen.hpp"
#include "rt/sys/sys.hpp"
#include "rt/termination.hpp"
#include "app/run_driver.hpp"
#include "support/child.hpp"
#include "support/console_capture.hpp"
#include "support/scratch.hpp"
#include "support/terminal_job.hpp"
#include "support/expect.hpp"

namespace {

// A screen on a terminal that is a memory file: what the device sends it.
struct Screen {
    testing_support::CapturedConsole captured;
    rt::ScreenDevice device;
    rt::Console console{device};
    std::size_t seen = 0;
    Screen(int rows, int row, int col) : device(captured.output(), rows, row, col) {}
    // The bytes sent since the last clear_terminal().
    std::string terminal() { return captured.bytes().substr(seen); }
    void clear_terminal() { seen = captured.bytes().size(); }
};

// The warning text, and the dots after which it still ends in column 80.
const std::string warning(testing_support::warning_text);
const std::size_t fitting_dots = 80 - testing_support::warning_text.size();

std::string blank_padded(std::string text) {
    text.resize(80, ' ');
    return text;
}

TEST(ScreenMode, PlacingAndMoving) {
    struct Case {
        const char* what;
        int start_row, start_col;
        std::function<void(rt::Console&)> write;
        std::vector<std::pair<int, std::string>> rows;  // row number and its text
        int row, col;                                    // the cursor afterwards
    };
    const std::string x80(80, 'x');
    const Case cases[] = {
        {"80 bytes fill one row", 1, 1, [&](rt::Console& c) { c.write_line(x80); c.write_text("y"); },
         {{1, x80}, {2, "y"}}, 2, 2},
        {"100 bytes continue on the next row", 1, 1, [&](rt::Console& c) { c.write_line(std::string(100, 'x')); },
         {{1, x80}, {2, std::string(20, 'x')}, {3, ""}}, 3, 1},
        {"past the end of the row", 1, 1, [&](rt::Console& c) { c.write_text(x80); }, {{1, x80}, {2, ""}}, 1, 81},
        {"an item after a full row starts a new one", 1, 1,
         [&](rt::Console& c) { c.write_text(x80); c.write_text("y"); }, {{1, x80}, {2, "y"}}, 2, 2},
        {"A LF B", 1, 1, [](rt::Console& c) { c.write_text("A\nB"); }, {{1, "A"}, {2, "B"}}, 2, 2},
        {"a line end from the last row scrolls the text area", 24, 1,
         [](rt::Console& c) { c.write_line("a"); c.write_line("b"); }, {{22, "a"}, {23, "b"}, {24, ""}}, 24, 1},
        {"the start on the bottom row", 25, 1, [](rt::Console& c) { c.write_text("x"); }, {{24, "x"}}, 24, 2},
        {"starts where the cursor stands", 5, 11, [](rt::Console& c) { c.write_text("x"); },
         {{5, "          x"}}, 5, 12},
        {"backspace blanks the cell before", 1, 1, [](rt::Console& c) { c.write_text("ab\bc"); }, {{1, "ac"}}, 1, 3},
        {"backspace in column 1 does nothing", 1, 1, [](rt::Console& c) { c.write_text("\bx"); }, {{1, "x"}}, 1, 2},
        {"tab to the next column of 8", 1, 1, [](rt::Console& c) { c.write_text("a\tb"); },
         {{1, "a       b"}}, 1, 10},
        {"tab in column 9 places eight blanks", 1, 9, [](rt::Console& c) { c.write_text("\tb"); },
         {{1, std::string(16, ' ') + "b"}}, 1, 18},
        {"tab past the end of the row", 1, 1, [&](rt::Console& c) { c.write_text(x80 + "\tb"); },
         {{1, x80}, {2, "        b"}}, 2, 10},
        {"0x0B goes to the top left", 3, 5, [](rt::Console& c) { c.write_text("\x0b" "z"); }, {{1, "z"}}, 1, 2},
        {"0x0C blanks the text area", 3, 1, [](rt::Console& c) { c.write_line("old"); c.write_text("\x0c" "n"); },
         {{1, "n"}, {3, ""}}, 1, 2},
        {"cursor keys stop at the edges", 1, 1,
         [](rt::Console& c) { c.write_text("\x1e\x1d" "a\x1f\x1f\x1c" "b"); }, {{1, "a"}, {3, "  b"}}, 3, 4},
        {"right stops in the last column", 1, 1,
         [](rt::Console& c) { c.write_text(std::string(78, 'x') + "\x1c\x1c\x1c" "q"); },
         {{1, std::string(78, 'x') + " q"}}, 1, 81},
        {"up stops at the top of the text area", 2, 1, [](rt::Console& c) { c.write_text("\x1e\x1e" "u"); },
         {{1, "u"}}, 1, 2},
        {"down stops above the bottom row", 24, 1, [](rt::Console& c) { c.write_text("\x1f" "d"); },
         {{24, "d"}}, 24, 2},
        {"the bell places nothing", 1, 1, [](rt::Console& c) { c.write_text("\a" "b"); }, {{1, "b"}}, 1, 2},
        {"other control bytes are placed", 1, 1, [](rt::Console& c) { c.write_text("\x01\x0d\x1b"); },
         {{1, "\x01\x0d\x1b"}}, 1, 4},
        {"a warning text that ends in column 80 after the dots", 1, 1,
         [](rt::Console& c) {
             for (std::size_t i = 0; i < fitting_dots; ++i) c.write_text(".");
             c.write_text(warning);
             c.write_number(195);
             c.write_number_line(164);
         },
         {{1, std::string(fitting_dots, '.') + warning}, {2, " 195  164 "}}, 3, 1},
        {"a warning text after one dot more", 1, 1,
         [](rt::Console& c) {
             for (std::size_t i = 0; i <= fitting_dots; ++i) c.write_text(".");
             c.write_text(warning);
             c.write_number(195);
             c.write_number_line(164);
         },
         {{1, std::string(fitting_dots + 1, '.')}, {2, warning + " 195  164 "}}, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s(25, c.start_row, c.start_col);
        c.write(s.console);
        EXPECT_EQ(s.device.text_rows(), 24);
        for (const auto& [row, text] : c.rows) EXPECT_EQ(s.device.row_text(row), blank_padded(text)) << "row " << row;
        EXPECT_EQ(s.device.row(), c.row);
        EXPECT_EQ(s.device.col(), c.col);
        EXPECT_EQ(s.terminal().find("\x1b[25;"), std::string::npos) << "the bottom row is never written";
    }
}

TEST(ScreenMode, TerminalBytes) {
    Screen s(25, 25, 1);
    s.console.write_line("M\x81nchen");
    EXPECT_EQ(s.terminal(),
              "\x1b[?25l\x1b[?7l\x1b[0m\x1b" "7\x1b[1;24r\x1b" "8"  // cursor hidden, text area set
              "\x1b[S\x1b[24;1H"                                   // started on the bottom row
              "M\xC3\xBCnchen\r\n");
    s.clear_terminal();
    s.device.restore();
    s.device.restore();
    EXPECT_EQ(s.terminal(), "\x1b[0m\x1b" "7\x1b[r\x1b" "8\x1b[?7h\x1b[?25h");
}

TEST(ScreenMode, AStopPutsTheTerminalBackAndTheContinueSetsItUpWhereTheCursorIs) {
    // The memory file is the terminal, and the run is in its foreground.
    rt::SysOverride saved;
    saved->isatty = [](int) { return 1; };
    saved->tcgetpgrp = [](int) { return getpgrp(); };
    Screen s(25, 5, 1);
    s.device.set_locator([] { return std::optional<rt::CursorPosition>(rt::CursorPosition{12, 1}); });
    s.console.write_text("......");
    s.clear_terminal();
    s.device.suspend();
    EXPECT_EQ(s.terminal(), "\x1b[0m\x1b" "7\x1b[r\x1b" "8\x1b[?7h\x1b[?25h");
    s.clear_terminal();
    s.device.resume();  // the shell wrote its lines meanwhile: the cursor is on row 12
    EXPECT_EQ(s.terminal(), "\x1b[?25l\x1b[?7l\x1b[0m\x1b" "7\x1b[1;24r\x1b" "8\x1b[12;1H");
    EXPECT_EQ(s.device.row(), 12);
    EXPECT_EQ(s.device.col(), 1);
    s.clear_terminal();
    s.console.write_text("..");
    EXPECT_EQ(s.terminal(), "..") << "nothing is redrawn";
    s.device.suspend();
    s.clear_terminal();
    s.device.restore();  // ending while stopped: it was put back already
    EXPECT_EQ(s.terminal(), "");

    // Continued on the bottom row, the text area moves up as at the start.
    Screen bottom(25, 3, 1);
    bottom.device.set_locator([] { return std::optional<rt::CursorPosition>(rt::CursorPosition{25, 1}); });
    bottom.console.write_text("x");
    bottom.device.suspend();
    bottom.clear_terminal();
    bottom.device.resume();
    EXPECT_NE(bottom.terminal().find("\x1b[S\x1b[24;1H"), std::string::npos) << bottom.terminal();
    EXPECT_EQ(bottom.device.row(), 24);

    // Stopped before its first use: the shell's lines moved the cursor all
    // the same. The continue takes the new place, and the screen is set up
    // there at its first use.
    Screen unused(25, 3, 1);
    unused.device.set_locator([] { return std::optional<rt::CursorPosition>(rt::CursorPosition{12, 1}); });
    unused.device.suspend();
    unused.device.resume();
    EXPECT_EQ(unused.terminal(), "") << "nothing to put back or to set up yet";
    unused.console.write_text("a\x1c" "b");
    EXPECT_EQ(unused.device.row_text(12), blank_padded("a b"));
    EXPECT_EQ(unused.device.row_text(3), blank_padded(""));
    EXPECT_TRUE(unused.terminal().ends_with("a\x1b[12;3Hb")) << unused.terminal();
}

TEST(ScreenMode, TheNormalEndOfARunThatWroteNothingLeavesTheScreenAsItIs) {
    // A quiet run (" /q") from the bottom row: its normal end writes
    // nothing, so the screen does not move up and the shell goes on where
    // the cursor stood.
    Screen s(25, 25, 4);
    rt::Names names;
    rt::Channels channels(s.captured.output(), names);
    EXPECT_EQ(rt::finish_run(rt::normal_end(), channels, s.device, rt::ConsoleFlags{false, true}), 0);
    EXPECT_EQ(s.terminal(), "");
}

TEST(ScreenMode, NoticesGoOutAsTeletype) {
    Screen s(25, 1, 1);
    s.console.write_text("...");
    s.device.write_direct("*Unterbrochen*\r\nBeliebige Taste zum Fortsetzen dr\x81" "cken");
    EXPECT_EQ(s.device.row_text(1), blank_padded("...*Unterbrochen*"));
    EXPECT_EQ(s.device.row_text(2), blank_padded("Beliebige Taste zum Fortsetzen dr\x81" "cken"));
}

TEST(ScreenMode, ATextThatFitsGoesOutInOneWrite) {
    static int writes = 0;
    writes = 0;
    rt::SysOverride saved;
    saved->write = [](int fd, const void* b, size_t n) -> ssize_t {
        ++writes;
        return rt::real_sys.write(fd, b, n);
    };
    const int fd = open("/dev/null", O_WRONLY);
    rt::Gather output(fd);
    rt::ScreenDevice device(output, 25, 1, 1);
    rt::Console console(device);
    console.write_text("a first text");
    writes = 0;
    console.write_text(testing_support::warning_text);
    EXPECT_EQ(writes, 1);
    console.write_text(".");
    EXPECT_EQ(writes, 2);
    device.restore();
    close(fd);
}

TEST(Glyphs, HighHalfMatchesIconvsCodePage437) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == 0x7F) continue;  // iconv has DEL, the display a house
        char in[1] = {static_cast<char>(byte)};
        char out[8] = {};
        char* in_ptr = in;
        char* out_ptr = out;
        std::size_t in_left = 1, out_left = sizeof out;
        ASSERT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1));
        std::string mine;
        rt::append_glyph_utf8(static_cast<unsigned char>(byte), mine);
        EXPECT_EQ(mine, std::string(out, static_cast<std::size_t>(out_ptr - out))) << std::hex << byte;
    }
    iconv_close(cd);
    std::string low;
    for (const int byte : {0x01, 0x0D, 0x7F}) rt::append_glyph_utf8(static_cast<unsigned char>(byte), low);
    EXPECT_EQ(low, "\u263A\u266A\u2302");
}

// A stop that interrupts the screen's own writes, in a child that really
// stops and is continued.
using testing_support::Handlers;
using testing_support::in_child_continued;

TEST(ScreenMode, AStopDuringAFlushComesAfterTheWholeItem) {
    // The stop arrives inside the write of an item. The item goes out whole
    // and once, and the terminal is put back after it. (Writing from a buffer that the stop changed would show
    // here, and under the address sanitizer as a use after free.)
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int status = [&] {
        static int write_end;
        write_end = ends[1];
        return in_child_continued([] {
            const Handlers handlers;
            rt::Gather output(write_end);
            rt::ScreenDevice screen(output, 25, 1, 1);
            rt::Console console(screen);
            console.write_line("erst");
            {
                rt::SysOverride saved;
                saved->write = [](int fd, const void* bytes, size_t count) -> ssize_t {
                    static int calls = 0;
                    if (calls++ == 0) {
                        raise(SIGTSTP);
                        errno = EINTR;
                        return -1;
                    }
                    return rt::real_sys.write(fd, bytes, count);
                };
                console.write_line(std::string(70, 'z'));
            }
        });
    }();
    close(ends[1]);
    std::string terminal;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) terminal.append(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    ASSERT_EQ(status, 0);
    const std::string item = std::string(70, 'z');
    const auto at = terminal.find(item);
    ASSERT_NE(at, std::string::npos) << terminal;
    EXPECT_EQ(terminal.find(item, at + 1), std::string::npos) << "the item went out twice";
    EXPECT_EQ(terminal.find('\0'), std::string::npos);
    // The terminal was put back at the stop, after the item.
    EXPECT_NE(terminal.find("\x1b[r", at + item.size()), std::string::npos);
}

TEST(ScreenMode, AWriteFromTheBackgroundUnderTostopStopsTheRunBeforeTheItemIsMade) {
    // Ctrl+Z, then `bg`: the next item's write would raise SIGTTOU. That
    // stop is served before the item is made, so that after `fg` the item
    // is drawn for the screen as the continue set it up: where the
    // terminal's cursor stands now, and the model knows it.
    using namespace testing_support;
    const JobOutcome job = in_terminal_job(
        [](int terminal) {
            const Handlers handlers;
            rt::Gather output(terminal);
            rt::ScreenDevice screen(output, 25, 1, 1);
            screen.set_locator([] { return std::optional<rt::CursorPosition>(rt::CursorPosition{12, 1}); });
            rt::Console console(screen);
            console.write_text("ab");
            raise(SIGTSTP);  // Ctrl+Z; the shell goes on with the job in the background
            rt::serve_stops();
            console.write_text("cd");  // stops the job; the shell brings it to the foreground
            _exit(screen.row() == 12 && screen.col() == 3 ? 0 : 1);
        },
        true, {AtStop::bg, AtStop::fg});
    EXPECT_EQ(job.status, 0) << "1: the model is not where the item was drawn; -1: the job never ended";
    EXPECT_EQ(job.stops, 2);
    EXPECT_TRUE(job.terminal.ends_with("\x1b[12;1Hcd")) << job.terminal;
}

TEST(ScreenMode, AStopInsideAWriteOutOfManyBlocksCutsNothingUnderThatWrite) {
    // zoprant.out is a device that takes nothing and the terminal is paused;
    // SIGTERM and a stop arrive inside the hand-over's write of many held
    // write-outs. The stop's own screen writes give way inside that write:
    // the output file must not be cut under it (such a cut once copied every
    // held block into a buffer of one).
    EXPECT_EQ(in_child_continued([] {
                  using namespace testing_support;
                  const Handlers handlers;
                  int status = -1;
                  {  // the folder goes before the child's _exit
                      ScratchDir dir;
                      dir.write("brief.txt", std::string(400'000, 'x'));
                      if (symlink("/dev/null", dir.file("zoprant.out").c_str()) != 0) _exit(2);
                      int ends[2];
                      if (pipe(ends) != 0) _exit(2);
                      static int terminal;
                      terminal = ends[1];
                      {
                          const InDirectory in(dir.path());
                          rt::Gather output(terminal);
                          rt::ScreenDevice screen(output, 25, 1, 1);
                          rt::SysOverride saved;
                          saved->write = [](int fd, const void* bytes, size_t count) -> ssize_t {
                              const bool device = fd_names(fd, "/dev/null");
                              if (!device && !(fd == terminal && rt::run_is_ending()))
                                  return rt::real_sys.write(fd, bytes, count);
                              static bool first = true;
                              if (device && first) {
                                  first = false;
                                  raise(SIGTERM);
                                  raise(SIGTSTP);
                              }
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                              errno = EINTR;
                              return -1;
                          };
                          status = app::run_tool("brief.txt", screen, rt::StartUp{});
                      }
                  }
                  _exit(status == 128 + SIGTERM ? 0 : 1);
              }),
              0);
}

}  // namespace
