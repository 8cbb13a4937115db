/*
 * Checks the console's output byte for byte: where a line end goes in front of an item, how
 * numbers are spelt, and that the batched routes show the same as the plain ones. Text goes
 * through an rt::Console to a stream or screen device and from there to a gathered output, whose
 * bytes are compared with a literal or with a second console given the same content. The column
 * carries over from one write to the next, so a case starts on a fresh console. The last test
 * replaces system calls to count the writes that reach the terminal.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "rt/console/screen.hpp"
#include "rt/console/stream.hpp"
#include "rt/sys/sys.hpp"
#include "support/console_capture.hpp"
#include "support/expect.hpp"

namespace {

using testing_support::CapturedConsole;
using testing_support::warning_text;

// The members are built in the order they are declared, and each is made from the one before it:
// captured, then device, then console. Reordering them would hand a constructor an object that
// does not exist yet.
struct StreamConsole {
    explicit StreamConsole(rt::Gather::Mode mode = rt::Gather::Mode::gathered) : captured(mode) {}
    CapturedConsole captured;
    rt::StreamDevice device{captured.output()};
    rt::Console console{device};
    std::string out() { return captured.bytes(); }
};

TEST(FitRule, ALineEndComesBeforeAnItemThatPassesColumn80OnALineThatHoldsSomething) {
    struct Case {
        int used;
        std::size_t item;
        bool line_end;
    };
    // A line end needs all three: something on the line, a non-empty item, and a sum above 80. So
    // 44 + 36 = 80 still fits, 45 + 36 = 81 does not, and the 200 bytes at column 0 stay where
    // they are because a new line would not help them.
    const Case cases[] = {
        {0, 200, false},  // an item at the start of a line never gets one
        {44, 36, false},  // ends exactly in column 80
        {45, 36, true},
        {80, 1, true},
        {80, 0, false},   // an empty item never starts a line
        {79, 1, false},
        {33, 22, false},
        {71, 23, true},
    };
    for (const Case& c : cases) EXPECT_EQ(rt::needs_line_end(c.used, c.item, 80), c.line_end) << c.used << "+" << c.item;
}

// A number that is not negative has a blank where the minus would stand, and number_item adds one
// more blank behind it. The sign follows the value, so -0.0f gives " 0 ". INT32_MIN has no
// positive counterpart in 32 bits, so its digits cannot come from a plain negation.
TEST(NumberText, IntegerTextAndNumberItems) {
    EXPECT_EQ(rt::integer_text(0), " 0");
    EXPECT_EQ(rt::integer_text(1234), " 1234");
    EXPECT_EQ(rt::integer_text(-7), "-7");
    EXPECT_EQ(rt::integer_text(INT32_MIN), "-2147483648");
    EXPECT_EQ(rt::integer_text(INT32_MAX), " 2147483647");
    EXPECT_EQ(rt::number_item(195.0f), " 195 ");
    EXPECT_EQ(rt::number_item(-0.0f), " 0 ");
    EXPECT_EQ(rt::number_item(9999999.0f), " 9999999 ");
}

TEST(StreamMode, EachWriteGivesItsBytesLineEndsAndColumn) {
    struct Case {
        const char* what;
        // A plain function pointer: the lambdas below can stand here only as long as they capture
        // nothing.
        void (*write)(rt::Console&);
        std::string bytes;
    };
    const Case cases[] = {
        {"warning from column 1",
         [](rt::Console& c) {
             c.write_text(warning_text);
             c.write_number(195);
             c.write_number_line(164);
         },
         testing_support::warning(195, 164)},
        {"summary", [](rt::Console& c) {
             c.write_text("Zeilen&:");
             c.write_integer_line(12);
         }, "Zeilen&: 12 \r\n"},
        {"empty line", [](rt::Console& c) { c.write_line(""); }, "\r\n"},
        {"LF inside a text", [](rt::Console& c) { c.write_text("A\nB"); }, "A\r\nB"},
        {"CR inside a text", [](rt::Console& c) { c.write_text("A\rB"); }, "A\r\nB"},
        {"0x00 writes nothing", [](rt::Console& c) { c.write_text(std::string("A\0B", 3)); }, "AB"},
        {"integer minimum", [](rt::Console& c) { c.write_integer_line(INT32_MIN); }, "-2147483648 \r\n"},
        {"80 bytes", [](rt::Console& c) {
             // Reaching column 80 does not end the line by itself. write_line adds the one line
             // end, and y follows without an empty line between.
             c.write_line(std::string(80, 'x'));
             c.write_text("y");
         }, std::string(80, 'x') + "\r\ny"},
        {"100 bytes", [](rt::Console& c) { c.write_line(std::string(100, 'x')); }, std::string(100, 'x') + "\r\n"},
        {"item after a full line", [](rt::Console& c) {
             // Here nothing ended the full line, so the line end comes out only with the next
             // item: 80 + 1 passes the width.
             c.write_text(std::string(80, 'x'));
             c.write_text("y");
         }, std::string(80, 'x') + "\r\ny"},
        {"33 dots and the count", [](rt::Console& c) {
             for (int i = 0; i < 33; ++i) c.write_text(".");
             c.write_line("0 Zeichen umgewandelt.");
         }, std::string(33, '.') + "0 Zeichen umgewandelt.\r\n"},
        {"71 dots and the count", [](rt::Console& c) {
             for (int i = 0; i < 71; ++i) c.write_text(".");
             c.write_line("12 Zeichen umgewandelt.");
         }, std::string(71, '.') + "\r\n12 Zeichen umgewandelt.\r\n"},
        {"warning after 44 dots", [](rt::Console& c) {
             // 44 + 36 fills the line exactly, so the text stays beside the dots. The first
             // number, five bytes with its blanks, no longer fits and takes the line end.
             for (int i = 0; i < 44; ++i) c.write_text(".");
             c.write_text(std::string(36, 'w'));
             c.write_number(195);
             c.write_number_line(164);
         }, std::string(44, '.') + std::string(36, 'w') + "\r\n 195  164 \r\n"},
        {"warning after 45 dots", [](rt::Console& c) {
             // One dot more and the text itself, 45 + 36 = 81, moves to a new line. Both numbers
             // then fit behind it, at 36 + 5 + 5 = 46.
             for (int i = 0; i < 45; ++i) c.write_text(".");
             c.write_text(std::string(36, 'w'));
             c.write_number(195);
             c.write_number_line(164);
         }, std::string(45, '.') + "\r\n" + std::string(36, 'w') + " 195  164 \r\n"},
        {"control bytes early in a long text", [](rt::Console& c) {
             // The text is 80 bytes long, yet its zero byte takes no column and its LF starts the
             // count again, so it ends in column 38. A column taken from the length alone would be
             // wrong.
             c.write_line(std::string("\0", 1) + std::string(40, 'x') + "\n" + std::string(38, 'y'));
             c.write_text("z");
         }, std::string(40, 'x') + "\r\n" + std::string(38, 'y') + "\r\nz"},
        {"a line end inside a text resets the column", [](rt::Console& c) {
             // The LF puts the column back to 0, so the 20 letters fit. Counted on from 70 they
             // would reach 90 and draw a second line end.
             c.write_text(std::string(70, 'x') + "\n");
             c.write_text(std::string(20, 'y'));
         }, std::string(70, 'x') + "\r\n" + std::string(20, 'y')},
    };
    for (const bool gathered : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (gathered ? ", gathered" : ", a write per byte"));
            StreamConsole s(gathered ? rt::Gather::Mode::gathered : rt::Gather::Mode::unbatched);
            c.write(s.console);
            EXPECT_EQ(s.out(), c.bytes);
        }
    }
}

TEST(StreamMode, DotsAloneNeverStartALine) {
    StreamConsole s;
    // The last dot goes from column 78 to 79, still inside the width.
    for (int i = 0; i < 79; ++i) s.console.write_text(".");
    EXPECT_EQ(s.out(), std::string(79, '.'));
}

}  // namespace

namespace {

// The warning lines' one route against the three writes of each line, for
// texts of every length the fit rule can meet, on a stream (gathered and a
// write per byte) and on the screen, from any column.
TEST(WarningLines, TheRouteWritesWhatTheThreeWritesOfEachLineWrite) {
    // Values of one, two and three digits make items of three to five bytes, so the fit is met
    // with different widths. The third field must not show in the output: one_by_one never writes
    // it, and the results have to agree.
    const std::vector<rt::NumberLine> lines{{195, 164, 0}, {226, 130, 1}, {9, 255, 2}, {0, 100, 3}, {255, 0, 4}};
    const auto one_by_one = [&](rt::Console& console, std::string_view text) {
        for (const rt::NumberLine& line : lines) {
            console.write_text(text);
            console.write_number(line.first);
            console.write_number_line(line.second);
        }
    };
    // The lengths move the break along the line. At a line's start, with two five-byte numbers, 70
    // bytes end exactly in column 80, 71 push the second number down, and 79 push the first. 120
    // bytes are wider than a line by themselves.
    for (const std::size_t text_bytes : {std::size_t{1}, std::size_t{31}, warning_text.size(), std::size_t{65},
                                         std::size_t{70}, std::size_t{71}, std::size_t{79}, std::size_t{120}}) {
        const std::string text = text_bytes == warning_text.size() ? std::string(warning_text) : std::string(text_bytes, 'w');
        for (const int before : {0, 1, 33, 34, 44, 45, 79, 80}) {
            SCOPED_TRACE("a text of " + std::to_string(text_bytes) + " bytes after " + std::to_string(before) + " dots");
            for (const auto mode : {rt::Gather::Mode::gathered, rt::Gather::Mode::unbatched}) {
                StreamConsole route(mode);
                StreamConsole items(mode);
                for (int i = 0; i < before; ++i) {
                    route.console.write_text(".");
                    items.console.write_text(".");
                }
                EXPECT_EQ(route.console.write_number_lines(text, lines), lines.size());
                one_by_one(items.console, text);
                // The column left behind is not in the bytes so far. One more item exposes it: a
                // column wrongly left at 80 would put a line end before the x.
                route.console.write_text("x");
                items.console.write_text("x");
                EXPECT_EQ(route.out(), items.out());
            }
            CapturedConsole route_terminal;
            CapturedConsole items_terminal;
            rt::ScreenDevice route_screen(route_terminal.output(), 25, 1, 1);
            rt::ScreenDevice items_screen(items_terminal.output(), 25, 1, 1);
            rt::Console route(route_screen);
            rt::Console items(items_screen);
            for (int i = 0; i < before; ++i) {
                route.write_text(".");
                items.write_text(".");
            }
            route.write_number_lines(text, lines);
            one_by_one(items, text);
            EXPECT_EQ(route_terminal.bytes(), items_terminal.bytes());
            // The screen device keeps its own position. Equal bytes would not show that it
            // differs, and later writes would then break in other places.
            EXPECT_EQ(route_screen.row(), items_screen.row());
            EXPECT_EQ(route_screen.col(), items_screen.col());
        }
    }
}

}  // namespace

namespace {

// The glyph stream on a terminal (here a pipe the seam calls one): an item,
// a warning line, is one write, not a write a byte; the bytes are the same.
TEST(GlyphStream, AWarningLineIsOneWriteOfItsGlyphs) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Static because the replacements below are lambdas without captures and can reach only
    // variables of static storage. The count is set to 0 at the start, since it would outlive a
    // repeated run of the test.
    static int console_fd;
    static int writes;
    console_fd = ends[1];
    writes = 0;
    std::string shown;
    {
        // Declared before output and device, so it is destroyed after them and their last writes
        // still pass through it.
        rt::SysOverride seam;
        seam->isatty = [](int fd) { return fd == console_fd ? 1 : rt::real_sys.isatty(fd); };
        seam->write = [](int fd, const void* bytes, size_t count) {
            if (fd == console_fd) ++writes;
            return rt::real_sys.write(fd, bytes, count);
        };
        rt::Gather output(console_fd);
        rt::StreamDevice device(output, true);
        rt::Console console(device);
        // The literal is split because the e is a hex digit and would be read as part of the
        // escape before it. The two high bytes are expected back as the UTF-8 letters ü and ß.
        console.write_line("Gr\x81\xE1" "e");
        std::vector<rt::NumberLine> lines(100, rt::NumberLine{195, 164, 0});
        EXPECT_EQ(console.write_number_lines(warning_text, lines), lines.size());
        // Nothing reads the pipe until the writing is over, so the whole output has to fit into
        // the pipe's buffer. With many more lines a write would block for good.
        output.hand_over();
    }
    // The read loop ends only when no write end is open; without this close its last read would
    // wait forever.
    close(ends[1]);
    char buffer[65536];
    ssize_t n = 0;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) shown.append(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    std::string expected = "Gr\u00fc\u00dfe\r\n";
    for (int i = 0; i < 100; ++i) expected += std::string(warning_text) + " 195  164 \r\n";
    EXPECT_EQ(shown, expected);
    // A line whose bytes reach the end of one of the pipe's pages may take a
    // second write there (the page's tail, then the rest).
    const auto page_ends = static_cast<int>(expected.size() / 4096 + 1);
    // For an output of 5000 bytes, page_ends is 5000 / 4096 + 1 = 2 and the limit 104 writes, far
    // below one per byte.
    EXPECT_LE(writes, 2 + 100 + page_ends) << "a write a byte would be " << expected.size();
}

}  // namespace
