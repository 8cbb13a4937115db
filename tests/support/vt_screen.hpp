// A terminal for tests: what a VT100-like terminal of a given size shows
// after a stream of bytes (UTF-8 text and the control sequences a console
// writer may use), its cursor, its modes, and the questions asked of it.
// Written from the terminals' documented behaviour (xterm's control
// sequences), not from the tool's code: a screen to compare a model with.
//
//   CR, LF, BEL; ESC 7 / ESC 8; ESC [ ? 25 l/h, ESC [ ? 7 l/h; ESC [ ... m;
//   ESC [ t ; b r (the cursor goes home); ESC [ n S; ESC [ r ; c H;
//   ESC [ n K; ESC [ 6 n and ESC [ c (questions, answered by the caller,
//   which learns where the cursor stood at each).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class VtScreen {
public:
    VtScreen(int rows, int cols) : rows_(rows), cols_(cols), bottom_(rows), cells_(static_cast<std::size_t>(rows), blank_row()) {}

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    int row() const { return row_; }
    int col() const { return col_; }
    bool cursor_visible() const { return cursor_visible_; }
    bool autowrap() const { return autowrap_; }
    bool whole_screen_scrolls() const { return top_ == 1 && bottom_ == rows_; }
    int bells() const { return bells_; }
    const std::u32string& row_text(int row) const { return cells_[static_cast<std::size_t>(row - 1)]; }
    void set_row(int row, std::u32string text) {
        text.resize(static_cast<std::size_t>(cols_), U' ');
        cells_[static_cast<std::size_t>(row - 1)] = text;
    }
    void move_to(int row, int col) {
        row_ = std::clamp(row, 1, rows_);
        col_ = std::clamp(col, 1, cols_);
        wrap_pending_ = false;
    }
    // Bytes that are no text: a broken sequence, a stray byte.
    const std::string& garbage() const { return garbage_; }

    // A question asked: "6n" or "c", and where the cursor stood then.
    struct Question {
        std::string kind;
        int row = 0;
        int col = 0;
    };

    // Takes bytes written to the terminal; returns the questions asked in
    // them, in order.
    std::vector<Question> take(std::string_view bytes) {
        std::vector<Question> questions;
        for (const char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            switch (state_) {
            case State::text: text_byte(b); break;
            case State::escape: escape_byte(b); break;
            case State::csi:
                if ((b >= '0' && b <= '9') || b == ';' || b == '?') {
                    params_ += static_cast<char>(b);
                } else {
                    state_ = State::text;
                    if (std::string q = csi(static_cast<char>(b)); !q.empty()) questions.push_back({std::move(q), row_, col_});
                }
                break;
            }
        }
        return questions;
    }

private:
    enum class State { text, escape, csi };

    std::u32string blank_row() const { return std::u32string(static_cast<std::size_t>(cols_), U' '); }

    void text_byte(unsigned char b) {
        if (utf8_left_ > 0) {
            if ((b & 0xC0) != 0x80) {
                garbage_ += "bad UTF-8;";
                utf8_left_ = 0;
            } else {
                code_ = code_ << 6 | (b & 0x3F);
                if (--utf8_left_ == 0) print(code_);
                return;
            }
        }
        if (b == 0x1B) {
            state_ = State::escape;
        } else if (b == '\r') {
            col_ = 1;
            wrap_pending_ = false;
        } else if (b == '\n') {
            line_feed();
        } else if (b == '\a') {
            ++bells_;
        } else if (b < 0x20 || b == 0x7F) {
            garbage_ += "control " + std::to_string(b) + ";";
        } else if (b < 0x80) {
            print(b);
        } else if ((b & 0xE0) == 0xC0) {
            code_ = b & 0x1F;
            utf8_left_ = 1;
        } else if ((b & 0xF0) == 0xE0) {
            code_ = b & 0x0F;
            utf8_left_ = 2;
        } else if ((b & 0xF8) == 0xF0) {
            code_ = b & 0x07;
            utf8_left_ = 3;
        } else {
            garbage_ += "bad UTF-8;";
        }
    }

    void escape_byte(unsigned char b) {
        state_ = State::text;
        if (b == '[') {
            state_ = State::csi;
            params_.clear();
        } else if (b == '7') {
            saved_row_ = row_;
            saved_col_ = col_;
        } else if (b == '8') {
            move_to(saved_row_, saved_col_);
        } else {
            garbage_ += "ESC " + std::to_string(b) + ";";
        }
    }

    // The numbers of a sequence, 0 where one is left out.
    std::vector<int> numbers() const {
        std::vector<int> n{0};
        for (const char c : params_) {
            if (c == ';') {
                n.push_back(0);
            } else if (c != '?') {
                n.back() = n.back() * 10 + (c - '0');
            }
        }
        return n;
    }

    std::string csi(char final_byte) {
        const std::vector<int> n = numbers();
        const bool private_mode = !params_.empty() && params_[0] == '?';
        const int first = n[0];
        switch (final_byte) {
        case 'h':
        case 'l':
            if (private_mode && first == 25) cursor_visible_ = final_byte == 'h';
            else if (private_mode && first == 7) autowrap_ = final_byte == 'h';
            else garbage_ += "mode " + params_ + final_byte + ";";
            return {};
        case 'm': return {};  // renditions: the cells keep no colours here
        case 'r': {
            const int top = first == 0 ? 1 : first;
            const int bottom = n.size() < 2 || n[1] == 0 ? rows_ : n[1];
            if (top < bottom && bottom <= rows_) {
                top_ = top;
                bottom_ = bottom;
            }
            move_to(1, 1);
            return {};
        }
        case 'S':
            for (int i = 0; i < std::max(1, first); ++i) scroll_up();
            return {};
        case 'H':
            move_to(first == 0 ? 1 : first, n.size() < 2 || n[1] == 0 ? 1 : n[1]);
            return {};
        case 'K':
            if (first == 2) cells_[static_cast<std::size_t>(row_ - 1)] = blank_row();
            else garbage_ += "erase " + params_ + "K;";
            return {};
        case 'n':
            if (first == 6) return "6n";
            garbage_ += "report " + params_ + "n;";
            return {};
        case 'c': return "c";
        default:
            garbage_ += "sequence " + params_ + final_byte + ";";
            return {};
        }
    }

    void print(char32_t code) {
        if (wrap_pending_) {
            col_ = 1;
            line_feed();
        }
        cells_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(col_ - 1)] = code;
        if (col_ < cols_) {
            ++col_;
        } else if (autowrap_) {
            wrap_pending_ = true;
        }
    }

    void line_feed() {
        wrap_pending_ = false;
        if (row_ == bottom_) {
            scroll_up();
        } else if (row_ < rows_) {
            ++row_;
        }
    }

    void scroll_up() {
        cells_.erase(cells_.begin() + (top_ - 1));
        cells_.insert(cells_.begin() + (bottom_ - 1), blank_row());
    }

    int rows_;
    int cols_;
    int top_ = 1;
    int bottom_;
    int row_ = 1;
    int col_ = 1;
    bool wrap_pending_ = false;
    bool autowrap_ = true;
    bool cursor_visible_ = true;
    int saved_row_ = 1;
    int saved_col_ = 1;
    int bells_ = 0;
    std::vector<std::u32string> cells_;
    State state_ = State::text;
    std::string params_;
    char32_t code_ = 0;
    int utf8_left_ = 0;
    std::string garbage_;
};

}  // namespace testing_support
