// A model of the console writer's screen mode, written from the rules of
// the text screen and kept apart from the tool's code: the text area (every
// row but the bottom one), the cursor that may stand past the end of its
// row, the fit rule before every item, the bytes placed as the display's
// glyphs (code page 437) and the control bytes that act on the cursor.
// What the terminal must show is this model's screen, where the terminal
// started with `initial` on it. And the glyph stream of a terminal that
// cannot be a screen: the stream's bytes, each but CR and LF as its glyph.
#pragma once

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The glyph of each code page 437 byte as the display shows it: the
// pictures of the control codes, and the upper half as the C library's
// IBM437 charset has it.
inline const std::array<char32_t, 256>& cp437_glyphs() {
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> t{};
        const std::u32string low = U" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
        for (std::size_t b = 0; b < 32; ++b) t[b] = low[b];
        for (std::size_t b = 32; b < 127; ++b) t[b] = static_cast<char32_t>(b);
        t[127] = U'⌂';
        iconv_t cd = iconv_open("UTF-32LE", "IBM437");
        for (std::size_t b = 128; b < 256; ++b) {
            char in = static_cast<char>(b);
            char out[4] = {};
            char* from = &in;
            char* to = out;
            std::size_t in_left = 1;
            std::size_t out_left = 4;
            if (cd != reinterpret_cast<iconv_t>(-1) && iconv(cd, &from, &in_left, &to, &out_left) != static_cast<std::size_t>(-1)) {
                const auto u = [&](int i) { return static_cast<char32_t>(static_cast<unsigned char>(out[i])); };
                t[b] = u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
            }
        }
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        return t;
    }();
    return table;
}

inline void append_utf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

class ScreenModel {
public:
    static constexpr int width = 80;

    // A terminal of `rows` by `cols` (at least 80) showing `initial`, its cursor at `row`, `col`.
    ScreenModel(int rows, int cols, std::vector<std::u32string> initial, int row, int col)
        : rows_(rows), cols_(cols), cells_(std::move(initial)), row_(row), col_(col), unused_row_(row), unused_col_(col) {}

    // Columns used on the line, as the fit rule counts them.
    int used() const { return col_ - 1; }

    // One item: the fit rule, then its bytes.
    void item(std::string_view bytes) {
        begin();
        if (used() > 0 && used() + static_cast<long>(bytes.size()) > width) line_end();
        for (const char c : bytes) byte(static_cast<unsigned char>(c));
    }
    void line_end() {
        begin();
        col_ = 1;
        if (row_ < text_rows()) {
            ++row_;
        } else {
            scroll();
        }
    }
    // A notice's bytes, outside the fit rule: CR to column 1, LF a line
    // end, the bell sounds, every other byte placed.
    void direct(std::string_view bytes) {
        begin();
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            if (b == '\r') {
                col_ = 1;
            } else if (b == '\n') {
                line_end();
            } else if (b == 0x07) {
                ++bells_;
            } else {
                place(b);
            }
        }
    }

    // The job went on after a stop: the terminal shows what it shows now
    // (the shell wrote there meanwhile) with its cursor at `row`, `col`, and
    // the screen is set up again there where the run `located` it, else on
    // the bottom row; off the bottom row as at the start (a screen not used
    // yet, at its first use).
    void continued(std::vector<std::u32string> now_shown, int row, int col, bool located) {
        cells_ = std::move(now_shown);
        row_ = located ? row : rows_;
        col_ = located ? std::min(col, width) : 1;
        unused_row_ = row;
        unused_col_ = col;
        const bool was_started = started_;
        started_ = false;
        if (was_started) begin();
    }

    const std::u32string& row_text(int row) const { return cells_[static_cast<std::size_t>(row - 1)]; }
    // The terminal's cursor: a screen not used yet leaves it where it stands.
    int row() const { return started_ ? row_ : unused_row_; }
    int col() const { return started_ ? col_ : unused_col_; }  // width + 1: past the end of its row
    int bells() const { return bells_; }
    bool started() const { return started_; }

private:
    int text_rows() const { return rows_ - 1; }

    // The first use of the screen: from the bottom row, the text area moves
    // up by one and the console starts on the row above.
    void begin() {
        if (started_) return;
        started_ = true;
        if (row_ > text_rows()) {
            scroll();
            row_ = text_rows();
        }
    }
    void scroll() {
        cells_.erase(cells_.begin());
        cells_.insert(cells_.begin() + (text_rows() - 1), std::u32string(static_cast<std::size_t>(cols_), U' '));
    }
    void set(int row, int col, unsigned char b) {
        cells_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)] = cp437_glyphs()[b];
    }
    void place(unsigned char b) {
        if (col_ > width) line_end();
        set(row_, col_, b);
        ++col_;
    }
    void byte(unsigned char b) {
        switch (b) {
        case 0x07: ++bells_; break;
        case 0x08:
            if (col_ > 1) {
                col_ = std::min(col_ - 1, width);
                set(row_, col_, ' ');
            }
            break;
        case 0x09:
            do place(' ');
            while ((col_ - 1) % 8 != 0);
            break;
        case 0x0A: line_end(); break;
        case 0x0B: row_ = col_ = 1; break;
        case 0x0C:
            for (int r = 1; r <= text_rows(); ++r) cells_[static_cast<std::size_t>(r - 1)].assign(static_cast<std::size_t>(cols_), U' ');
            row_ = col_ = 1;
            break;
        case 0x1C: col_ = col_ < width ? col_ + 1 : col_; break;
        case 0x1D: col_ = col_ > 1 ? std::min(col_ - 1, width) : col_; break;
        case 0x1E: row_ = row_ > 1 ? row_ - 1 : row_; break;
        case 0x1F: row_ = row_ < text_rows() ? row_ + 1 : row_; break;
        default: place(b);
        }
    }

    int rows_;
    int cols_;
    std::vector<std::u32string> cells_;
    int row_;
    int col_;
    int unused_row_;  // the terminal's cursor while the screen is not used
    int unused_col_;
    bool started_ = false;
    int bells_ = 0;
};

// The glyph stream: stream mode's bytes (0x00 nothing, CR and LF each CR
// LF, the fit rule on a column counter), each byte but CR and LF sent as its
// glyph in UTF-8.
class GlyphStreamModel {
public:
    void item(std::string_view bytes) {
        if (used_ > 0 && used_ + static_cast<long>(bytes.size()) > ScreenModel::width) line_end();
        for (const char c : bytes) {
            if (c == '\0') continue;
            if (c == '\r' || c == '\n') {
                line_end();
            } else {
                append_utf8(cp437_glyphs()[static_cast<unsigned char>(c)], bytes_);
                ++used_;
            }
        }
    }
    void line_end() {
        bytes_ += "\r\n";
        used_ = 0;
    }
    // A notice's bytes as they stand, each but CR and LF as its glyph.
    void direct(std::string_view bytes) {
        for (const char c : bytes) {
            if (c == '\r' || c == '\n') {
                bytes_ += c;
            } else {
                append_utf8(cp437_glyphs()[static_cast<unsigned char>(c)], bytes_);
            }
        }
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    long used_ = 0;
};

}  // namespace testing_support
