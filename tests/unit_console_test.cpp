/*
 * Pins down the bytes the stream console writes: when an item moves to a new line of 80 columns,
 * how numbers are spelt, and what becomes of line ends and zero bytes. Output runs from the
 * console through the stream device into a gather that fills a string, which the tests read after
 * letting everything out. Gathering, or writing several lines in one call, must not change the
 * bytes.
 */
#include <gtest/gtest.h>

#include <climits>

#include "rt/console/stream.hpp"

namespace {

// Members are built in the order of declaration, and each needs an earlier one: output is given
// the address of bytes, device takes output, and console takes device. Keep that order.
struct StreamConsole {
    explicit StreamConsole(rt::Gather::Mode mode = rt::Gather::Mode::gathered) : output(&bytes, mode) {}
    std::string bytes;
    rt::Gather output;
    rt::StreamDevice device{output};
    rt::Console console{device};
    // Gathered bytes may still be waiting, so they are let out first. The string is not emptied: a
    // second call returns the earlier bytes too.
    const std::string& out() {
        device.let_out_all();
        return bytes;
    }
};

// A line end is due when neither the line nor the item is empty and together they pass the width:
// 44 + 36 = 80 stays, 45 + 36 = 81 moves.
TEST(FitRule, Cases) {
    struct Case {
        int used;
        std::size_t item;
        bool line_end;
    };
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

TEST(NumberText, IntegerTextAndNumberItems) {
    // A blank stands where a negative number has its minus sign. number_item adds one more blank
    // behind the digits, and negative zero loses its sign.
    EXPECT_EQ(rt::integer_text(0), " 0");
    EXPECT_EQ(rt::integer_text(1234), " 1234");
    EXPECT_EQ(rt::integer_text(-7), "-7");
    EXPECT_EQ(rt::integer_text(INT32_MIN), "-2147483648");
    EXPECT_EQ(rt::integer_text(INT32_MAX), " 2147483647");
    EXPECT_EQ(rt::number_item(195.0f), " 195 ");
    EXPECT_EQ(rt::number_item(-0.0f), " 0 ");
    EXPECT_EQ(rt::number_item(9999999.0f), " 9999999 ");
}

TEST(StreamMode, LinesAndItems) {
    struct Case {
        const char* what;
        void (*write)(rt::Console&);
        std::string bytes;
    };
    const Case cases[] = {
        {"warning from column 1",
         [](rt::Console& c) {
             c.write_text("Warnung: Kein ASCII UTF8-Zeichen bei");
             c.write_number(195);
             c.write_number_line(164);
         },
         "Warnung: Kein ASCII UTF8-Zeichen bei 195  164 \r\n"},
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
             // A line of exactly 80 bytes gets one line end, not a second one for being full.
             c.write_line(std::string(80, 'x'));
             c.write_text("y");
         }, std::string(80, 'x') + "\r\ny"},
        {"100 bytes", [](rt::Console& c) { c.write_line(std::string(100, 'x')); }, std::string(100, 'x') + "\r\n"},
        {"item after a full line", [](rt::Console& c) {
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
             // The 36 bytes of the warning just fill the line (44 + 36 = 80), so the break falls
             // before the five bytes of " 195 ".
             for (int i = 0; i < 44; ++i) c.write_text(".");
             c.write_text("Warnung: Kein ASCII UTF8-Zeichen bei");
             c.write_number(195);
             c.write_number_line(164);
         }, std::string(44, '.') + "Warnung: Kein ASCII UTF8-Zeichen bei\r\n 195  164 \r\n"},
        {"warning after 45 dots", [](rt::Console& c) {
             // One dot more and the warning itself no longer fits. It moves as a whole, and both
             // numbers follow it on the new line.
             for (int i = 0; i < 45; ++i) c.write_text(".");
             c.write_text("Warnung: Kein ASCII UTF8-Zeichen bei");
             c.write_number(195);
             c.write_number_line(164);
         }, std::string(45, '.') + "\r\nWarnung: Kein ASCII UTF8-Zeichen bei 195  164 \r\n"},
        {"control bytes early in a long text", [](rt::Console& c) {
             // The zero byte needs the explicit length, since a plain literal would end at it. It
             // adds nothing to the output, and the line feed inside the text starts the column
             // count afresh.
             c.write_line(std::string("\0", 1) + std::string(40, 'x') + "\n" + std::string(38, 'y'));
             c.write_text("z");
         }, std::string(40, 'x') + "\r\n" + std::string(38, 'y') + "\r\nz"},
        {"a line end inside a text resets the column", [](rt::Console& c) {
             // Without the reset, 70 + 20 = 90 would put a second line end before the y's.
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
    for (int i = 0; i < 79; ++i) s.console.write_text(".");
    EXPECT_EQ(s.out(), std::string(79, '.'));
}

}  // namespace

namespace {

TEST(StreamMode, WarningLinesAtOnceAreTheLinesOneByOne) {
    const std::string text = "Warnung: Kein ASCII UTF8-Zeichen bei";
    const std::vector<rt::NumberLine> lines{{195, 164, 0}, {226, 130, 1}, {9, 255, 2}, {0, 100, 3}};
    // The first warning line takes 36 + 5 + 5 = 46 columns, so up to 34 dots leave room for it.
    // After 44 only the text still fits, and from 45 not even that.
    for (const int before : {0, 1, 33, 34, 44, 45, 79}) {
        SCOPED_TRACE("after " + std::to_string(before) + " dots");
        StreamConsole one_by_one;
        StreamConsole at_once;
        for (int i = 0; i < before; ++i) {
            one_by_one.console.write_text(".");
            at_once.console.write_text(".");
        }
        for (const rt::NumberLine& line : lines) one_by_one.console.write_text_numbers_line(text, line.first, line.second);
        // A refused call must have written nothing, because the fallback writes all the lines
        // again and the bytes still have to match. Refusal is accepted only where the first line
        // would pass column 80.
        if (!at_once.console.write_text_numbers_lines(text, lines)) {
            // Where the first line would not fit the line of the dots, the
            // lines are written one by one.
            EXPECT_GT(before + 36 + 10, 80);
            for (const rt::NumberLine& line : lines) at_once.console.write_text_numbers_line(text, line.first, line.second);
        }
        EXPECT_EQ(at_once.out(), one_by_one.out());
        // Equal bytes can hide different column counts; a count left at 80 or more would put a
        // line end before this x.
        at_once.console.write_text("x");
        one_by_one.console.write_text("x");
        EXPECT_EQ(at_once.out(), one_by_one.out()) << "the column after them";
    }
}

}  // namespace
