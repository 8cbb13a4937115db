// Stream mode: the console as a byte stream on standard output. 0x00 writes
// nothing, CR and LF each write CR LF, every other byte goes out as it
// stands. The bytes gather in the run's gather until it hands them over; a
// failed write is ignored (the run's exit status reports it).
#pragma once

#include "rt/console/console.hpp"
#include "rt/console/cursor_report.hpp"
#include "rt/console/terminal_modes.hpp"

namespace rt {

class StreamDevice final : public ConsoleDevice {
public:
    // On the run's gather. With `glyphs`, the stream goes to a terminal that
    // cannot be driven as a screen: each byte but CR and LF goes out as its
    // display glyph in UTF-8, an item (a warning line) a write.
    explicit StreamDevice(Gather& output, bool glyphs = false);
    ~StreamDevice() override;

    int used_cols() const override { return used_cols_; }
    void put(std::string_view item) override;
    void put_without_controls(std::string_view item) override;
    std::size_t put_number_lines(std::string_view text, std::span<const NumberLine> lines) override;
    void line_end() override;
    void write_direct(std::string_view bytes) override;
    // The glyph stream runs on a terminal: echo is off while it runs.
    // A late cursor report is settled before the terminal is given back.
    void restore() override { settle_late_report(); echo_off_.undo(); }
    void suspend() override { settle_late_report_for_stop(); echo_off_.undo(); }
    void resume() override;
    bool on_terminal() const override { return glyphs_; }

private:
    void emit_glyphs(std::string_view bytes);
    bool glyphs_;
    int used_cols_ = 0;
    ModeChange echo_off_;  // on a terminal: typed keys and "^C" stay off the screen
};

}  // namespace rt
