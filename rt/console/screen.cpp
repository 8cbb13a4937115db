#include "rt/console/screen.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <cassert>

#include "rt/console/cp437.hpp"
#include "rt/console/cursor_report.hpp"
#include "rt/sys/sys.hpp"

namespace rt {
namespace {

bool acts_on_cursor(unsigned char byte) {
    switch (byte) {
    case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F:
        return true;
    default:
        return false;
    }
}

}  // namespace

ScreenDevice::ScreenDevice(Gather& output, int rows, int row, int col)
    : ConsoleDevice(output),
      fd_(output.console_fd()),
      rows_(std::max(1, rows)),
      text_rows_(std::max(1, rows - 1)),
      row_(std::clamp(row, 1, std::max(1, rows))),
      col_(std::clamp(col, 1, width_cols)),
      cells_(static_cast<std::size_t>(text_rows_), std::string(width_cols, ' ')) {
    if (fd_ >= 0) echo_off_.apply(fd_, ECHO);
    take_terminal();
}

ScreenDevice::~ScreenDevice() {
    restore();
    release_terminal();
}

void ScreenDevice::escape(std::string_view sequence) {
    pending_ += '\x1b';
    pending_ += sequence;
}

void ScreenDevice::escape_numbers(int first, int second, char final_byte) {
    pending_ += "\x1b[";
    pending_ += std::to_string(first);
    pending_ += ';';
    pending_ += std::to_string(second);
    pending_ += final_byte;
}

void ScreenDevice::before_item() {
    // After a stop the screen is set up again where the job draws now: in
    // the terminal's foreground at once (its continue may still be on its
    // way), so the item goes where the screen is set up. In the background
    // under `stty tostop` the item's write would stop the job (SIGTTOU)
    // before any of its bytes went out; that stop is served first, as
    // Ctrl+Z's is, and the item is drawn for the screen as the continue in
    // the foreground sets it up, not with bytes made for the screen before
    // the continue moved it. Without tostop a job in the background draws
    // on, as any job does.
    if (!suspended_ || restored_ || fd_ < 0) return;
    if (job_signal_request != 0) serve_stops();
    bool stopped = true;
    while (suspended_ && stopped) {
        if (foreground_terminal(fd_)) {
            resume();
            return;
        }
        if (!background_write_stops(fd_)) return;
        // False where the kernel did not stop the job (an orphaned one):
        // its write then fails as the kernel says.
        stopped = stop_before_background_write();
    }
}

void ScreenDevice::begin() {
    if (started_) return;
    started_ = true;
    set_up();
    leave_bottom_row();
}

void ScreenDevice::set_up() {
    escape("[?25l");
    escape("[?7l");
    escape("[0m");
    escape("7");
    escape_numbers(1, text_rows_, 'r');
    escape("8");
}

void ScreenDevice::take_down() {
    escape("[0m");
    escape("7");
    escape("[r");
    escape("8");
    escape("[?7h");
    escape("[?25h");
}

void ScreenDevice::leave_bottom_row() {
    if (row_ > text_rows_) {
        // Started on the bottom row: the text area moves up by one and the
        // console starts on the row above, so the bottom row stays untouched.
        escape("[S");
        cells_.erase(cells_.begin());
        cells_.emplace_back(width_cols, ' ');
        row_ = text_rows_;
        move_cursor();
    }
}

void ScreenDevice::move_cursor() {
    escape_numbers(row_, std::min(col_, width_cols), 'H');
}

void ScreenDevice::next_row() {
    if (row_ < text_rows_) {
        ++row_;
    } else {
        cells_.erase(cells_.begin());
        cells_.emplace_back(width_cols, ' ');
    }
    col_ = 1;
    pending_ += "\r\n";
}

void ScreenDevice::place(unsigned char byte) {
    if (col_ > width_cols) next_row();
    cells_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(col_ - 1)] = static_cast<char>(byte);
    append_glyph_utf8(byte, pending_);
    ++col_;
}

void ScreenDevice::act(unsigned char control) {
    switch (control) {
    case 0x07:
        pending_ += '\a';
        break;
    case 0x08:
        if (col_ > 1) {
            col_ = std::min(col_ - 1, width_cols);
            cells_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(col_ - 1)] = ' ';
            move_cursor();
            pending_ += ' ';
            move_cursor();
        }
        break;
    case 0x09:
        do place(' ');
        while ((col_ - 1) % 8 != 0);
        break;
    case 0x0A:
        next_row();
        break;
    case 0x0B:
        row_ = 1;
        col_ = 1;
        move_cursor();
        break;
    case 0x0C:
        for (int r = 1; r <= text_rows_; ++r) {
            cells_[static_cast<std::size_t>(r - 1)].assign(width_cols, ' ');
            escape_numbers(r, 1, 'H');
            escape("[2K");
        }
        row_ = 1;
        col_ = 1;
        move_cursor();
        break;
    case 0x1C:
        if (col_ < width_cols) ++col_;
        move_cursor();
        break;
    case 0x1D:
        if (col_ > 1) col_ = std::min(col_ - 1, width_cols);
        move_cursor();
        break;
    case 0x1E:
        if (row_ > 1) --row_;
        move_cursor();
        break;
    case 0x1F:
        if (row_ < text_rows_) ++row_;
        move_cursor();
        break;
    default:
        place(control);
    }
}

void ScreenDevice::put(std::string_view item) {
    before_item();
    begin();
    for (const char c : item) {
        const auto byte = static_cast<unsigned char>(c);
        if (acts_on_cursor(byte)) {
            act(byte);
        } else {
            place(byte);
        }
    }
    flush();
}

void ScreenDevice::line_end() {
    before_item();
    begin();
    next_row();
    flush();
}

void ScreenDevice::write_direct(std::string_view bytes) {
    before_item();
    begin();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\r') {
            col_ = 1;
            pending_ += '\r';
        } else if (byte == '\n') {
            next_row();
        } else if (byte == 0x07) {
            pending_ += '\a';
        } else {
            place(byte);
        }
    }
    flush();
}

void ScreenDevice::restore() {
    settle_late_report();
    echo_off_.undo();
    if (!started_ || restored_) return;
    restored_ = true;
    if (suspended_) return;  // put back at the stop already
    take_down();
    flush();
}

void ScreenDevice::suspend() {
    settle_late_report_for_stop();
    echo_off_.undo();
    if (restored_ || suspended_) return;
    // In the background the terminal is the shell's: nothing is written
    // (a write under `stty tostop` is what stopped the run).
    if (fd_ >= 0 && !foreground_terminal(fd_)) return;
    // Also before the screen's first use: the shell writes its lines while
    // the job is stopped, so where the cursor stood at start is past.
    suspended_ = true;
    if (!started_) return;
    take_down();
    flush();
}

void ScreenDevice::resume() {
    if (restored_) return;
    // In the background the job draws on, as any job does, but sets nothing
    // up: the terminal is the shell's there.
    if (fd_ >= 0 && !foreground_terminal(fd_)) return;
    if (fd_ >= 0) echo_off_.apply(fd_, ECHO);
    if (!suspended_) return;
    suspended_ = false;
    take_size();
    // The rows above hold what they hold now; the model knows only that
    // they are not its own any more.
    for (auto& row : cells_) row.assign(width_cols, ' ');
    if (const std::optional<CursorPosition> at = locate_ ? locate_() : std::nullopt) {
        row_ = std::clamp(at->row, 1, rows_);
        col_ = std::clamp(at->col, 1, width_cols);
    } else {
        row_ = rows_;
        col_ = 1;
    }
    // A screen not used yet is set up at its first use, from here.
    if (!started_) return;
    set_up();
    leave_bottom_row();
    move_cursor();
    flush();
}

void ScreenDevice::take_size() {
    // The terminal may have been resized while the job was stopped.
    struct winsize size {};
    if (fd_ < 0 || sys.window_size(fd_, &size) != 0 || size.ws_row < 3) return;
    rows_ = size.ws_row;
    text_rows_ = rows_ - 1;
    cells_.assign(static_cast<std::size_t>(text_rows_), std::string(width_cols, ' '));
    row_ = std::clamp(row_, 1, rows_);
}

void ScreenDevice::flush() {
    // What the header promises of the model: the cursor inside the text
    // area once the screen is in use (the bottom row is never written), its
    // column at most one past the line, a row of cells for each text row.
    assert(!started_ || (row_ >= 1 && row_ <= text_rows_));
    assert(col_ >= 1 && col_ <= width_cols + 1);
    assert(cells_.size() == static_cast<std::size_t>(text_rows_) && text_rows_ == std::max(1, rows_ - 1));
    if (pending_.empty()) return;
    // The bytes are taken out first: a stop during the write must not change
    // what is being written. It is only noted there, and served here once the
    // write is done, where the stop's own bytes (the terminal put back) and
    // the continue's (set up again) come after the whole item.
    std::string bytes;
    bytes.swap(pending_);
    output_.console_now(bytes, false);
    if (job_signal_request != 0) serve_stops();
}

}  // namespace rt
