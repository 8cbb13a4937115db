// The console writer: every console line of the tool but the run-time
// notices. It keeps the console column and applies the fit rule before
// every item, so a line made of several items breaks only between them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "rt/base/byte_buffer.hpp"
#include "rt/base/signals.hpp"
#include "rt/console/terminal_modes.hpp"

namespace rt {

class HandOver;

// Where the console's characters go: a byte stream (stream mode) or the
// text screen of a terminal (screen mode). Fixed for the whole run. A
// device on a terminal also owns what the run changes there.
class ConsoleDevice : public TerminalOwner {
public:
    virtual ~ConsoleDevice() = default;
    // Columns already used on the current line (the console column minus 1;
    // the line width when the cursor stands past the end of its row).
    virtual int used_cols() const = 0;
    // Puts the bytes of one item out, control bytes acting as the mode says.
    virtual void put(std::string_view item) = 0;
    // The same for an item that holds no control byte (a number item).
    virtual void put_plain(std::string_view item) { put(item); }
    virtual void line_end() = 0;
    // Writes the bytes of a run-time notice as they stand, outside the fit
    // rule and the console column, starting where the cursor stands.
    virtual void write_direct(std::string_view bytes) = 0;
    // Puts back what the device changed on its terminal. Idempotent.
    virtual void restore() {}
    // For a stop: the terminal as it was found; then set up again (only in
    // the terminal's foreground). Nothing on a device without a terminal.
    void suspend() override {}
    void resume() override {}
    // True when the device draws on a terminal.
    virtual bool on_terminal() const { return false; }

    // Gathering (stream mode only; a terminal shows its bytes as they come).
    // The mark is a running count of the bytes put so far; a write-out held
    // back remembers the mark of its moment, so that a failure lets out
    // exactly the console bytes that came before it.
    virtual bool gathers() const { return false; }
    virtual std::uint64_t mark() const { return 0; }
    // Hands the gathered bytes up to `up_to` to the kernel.
    virtual void let_out(std::uint64_t up_to) { (void)up_to; }
    void let_out_all() { let_out(mark()); }
    // Forgets the gathered bytes not let out: a held write-out failed before
    // the unbatched tool would have made them.
    virtual void drop_gathered() {}
    // Gathered bytes not let out yet.
    virtual std::size_t held_bytes() const { return 0; }
    // True when console bytes and `file` take room from one file system
    // (standard output is a file there): then they must reach the kernel in
    // their own order, or a disk that fills would fill at another byte.
    virtual bool shares_room_with(const struct stat& file) const {
        (void)file;
        return false;
    }
};

// Stream mode: a byte stream on a file descriptor; 0x00 writes nothing, CR
// and LF each write CR LF. The bytes gather in memory until the hand-over
// lets them out; with gathering off each byte is one write, as on DOS. A
// failed write is ignored (the run's exit status reports it).
class StreamDevice final : public ConsoleDevice {
public:
    // Gathered bytes beyond this are handed over at the next item.
    static constexpr std::size_t gather_bytes = 64 * 1024;

    // `sink` receives the bytes instead of `fd` when given (for tests). With
    // `glyphs`, each byte but CR and LF goes out as its display glyph in
    // UTF-8, unbatched: a terminal that cannot be driven as a screen.
    explicit StreamDevice(int fd, std::string* sink = nullptr, bool glyphs = false);
    int used_cols() const override { return used_cols_; }
    void put(std::string_view item) override;
    void put_plain(std::string_view item) override;
    void line_end() override;
    // Lets out what was gathered, then the notice's bytes.
    void write_direct(std::string_view bytes) override;
    // The glyph stream runs on a terminal: echo is off while it runs.
    void restore() override { echo_off_.undo(); }
    void suspend() override { echo_off_.undo(); }
    void resume() override;
    bool on_terminal() const override { return glyphs_; }

    bool gathers() const override { return gathering_; }
    std::uint64_t mark() const override { return let_out_ + pending_.size(); }
    void let_out(std::uint64_t up_to) override;
    void drop_gathered() override { pending_.clear(); }
    std::size_t held_bytes() const override { return pending_.size(); }
    bool shares_room_with(const struct stat& file) const override;

private:
    void emit(char byte);
    void gather(std::string_view item);
    void deliver(const char* bytes, std::size_t count);
    int fd_;
    std::string* sink_;
    bool glyphs_;
    bool gathering_;
    int used_cols_ = 0;
    ByteBuffer pending_;         // gathered, not yet let out
    std::uint64_t let_out_ = 0;  // bytes let out so far
    ModeChange echo_off_;        // on a terminal: typed keys and "^C" stay off the screen
};

// The fit rule: before an item of `item_bytes`, with `used_cols` columns of
// the line already used, a line end comes first exactly when the line is not
// empty and the item would pass the line width.
constexpr bool needs_line_end(int used_cols, std::size_t item_bytes, int width_cols) {
    return used_cols > 0 && static_cast<std::size_t>(used_cols) + item_bytes > static_cast<std::size_t>(width_cols);
}

// The integer text: a sign character (a blank, or "-") and the digits.
std::string integer_text(std::int32_t value);
// The number item of a whole number: its integer text and one blank.
std::string number_item(std::int64_t value);
// The number item of a single-precision number.
std::string number_item(float value);

class Console {
public:
    static constexpr int width_cols = 80;

    explicit Console(ConsoleDevice& device) : device_(device), gathers_(device.gathers()) {}

    // Where gathered output is handed over: before each item on a device
    // that does not gather (a terminal shows the item at once, so held
    // write-outs go first), and after an item once the gathered bytes pass
    // the device's limit.
    void attach(HandOver* hand_over) { hand_over_ = hand_over; }

    void write_text(std::string_view text);
    void write_line(std::string_view text);
    void write_number(float value);
    void write_number_line(float value);
    void write_integer_line(std::int32_t value);

private:
    void item(std::string_view bytes, bool plain = false);
    ConsoleDevice& device_;
    bool gathers_;
    HandOver* hand_over_ = nullptr;
};

// The number item of a whole number from 0 to 255, from a table: the
// warning line's two numbers.
std::string_view small_number_item(unsigned value);

}  // namespace rt
