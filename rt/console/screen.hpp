// Screen mode: the console writer drawing on a terminal as on the DOS text
// screen. A model of the screen (cursor row and column, the text area, the
// cursor past the end of its row) decides every move; the terminal is
// driven with the few VT100 sequences listed below.
//
//   ESC [ ? 25 l / h   hide / show the cursor
//   ESC [ ? 7 l / h    autowrap off / on: the model breaks rows itself
//   ESC [ 0 m          default rendition, the normal attribute
//   ESC 7 / ESC 8      save / restore the cursor (around the scroll region)
//   ESC [ t ; b r      scroll region: the text area, so the bottom row is never written
//   ESC [ S            scroll the text area up by one row
//   ESC [ r ; c H      cursor to row r, column c
//   ESC [ 2 K          blank a row
//   CR LF              line end; at the bottom of the text area it scrolls the area
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/console/console.hpp"
#include "rt/console/terminal_modes.hpp"

namespace rt {

struct CursorPosition {
    int row = 1;
    int col = 1;
};

class ScreenDevice final : public ConsoleDevice {
public:
    // `rows` is the display's row count; the text area is all rows but the
    // bottom one. `row`, `col` are the display's cursor at start (1-based).
    // The terminal is the run's console (output.console_fd()).
    ScreenDevice(Gather& output, int rows, int row, int col);
    ~ScreenDevice() override;
    ScreenDevice(const ScreenDevice&) = delete;
    ScreenDevice& operator=(const ScreenDevice&) = delete;

    int used_cols() const override { return col_ - 1; }
    void put(std::string_view item) override;
    void line_end() override;
    // Teletype output for the notices: CR to column 1, LF a line end, every
    // other byte placed as its glyph.
    void write_direct(std::string_view bytes) override;
    // Shows the cursor again where the console cursor stands and gives the
    // terminal back its whole screen and its echo.
    void restore() override;
    // For a stop: the terminal as restore leaves it, but the run goes on.
    void suspend() override;
    // After a stop, in the terminal's foreground: echo off and the screen set
    // up again for the terminal's size now (it may have been resized while
    // the job was stopped), the console cursor where the terminal's cursor
    // now stands (below the shell's last line); nothing is redrawn. Where
    // that is not known (keys typed ahead keep the question back, or its
    // answer is late), the console starts on the bottom row: the text area
    // moves up by one, and the run goes on below all that the shell wrote.
    // A screen that was not used before the stop takes the place only, and
    // is set up at its first use.
    void resume() override;
    bool on_terminal() const override { return true; }
    // Where the terminal's cursor stands, for resume; nullopt when unknown.
    void set_locator(std::function<std::optional<CursorPosition>()> locate) { locate_ = std::move(locate); }

    // The model, for tests.
    int text_rows() const { return text_rows_; }
    int row() const { return row_; }
    int col() const { return col_; }
    std::string_view row_text(int row) const { return cells_[static_cast<std::size_t>(row - 1)]; }

private:
    void begin();
    void before_item();
    void take_size();
    void set_up();
    void take_down();
    void leave_bottom_row();
    void place(unsigned char byte);
    void act(unsigned char control);
    void next_row();
    void move_cursor();
    void escape(std::string_view sequence);
    void escape_numbers(int first, int second, char final_byte);  // ESC [ first ; second final
    void flush();

    int fd_;    // the terminal, for its modes
    int rows_;
    int text_rows_;
    int row_;
    int col_;  // width_cols + 1 when the cursor stands past the end of its row
    bool started_ = false;
    bool restored_ = false;
    bool suspended_ = false;  // stopped (and put back, where in use), not set up again since
    ModeChange echo_off_;  // typed keys and "^C" stay off the screen
    std::function<std::optional<CursorPosition>()> locate_;
    std::vector<std::string> cells_;
    std::string pending_;
};

}  // namespace rt
