// The console writer: every console line of the tool but the run-time
// notices. It keeps the console column and applies the fit rule before
// every item, so a line made of several items breaks only between them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "rt/base/signals.hpp"
#include "rt/output/gather.hpp"

namespace rt {

// The line width: 80 always (a terminal has no 40-column text mode), in
// stream mode as on the screen.
inline constexpr int width_cols = 80;

// One warning line: its two numbers (0 to 255), and how long the output was
// at its step (the loop gives a span's output to its file after the span's
// warnings; the gather pins the moment with it).
struct NumberLine {
    unsigned char first = 0;
    unsigned char second = 0;
    std::uint64_t output_length = 0;
};

// Where the console's characters go: a byte stream (stream mode) or the
// text screen of a terminal (screen mode). Fixed for the whole run. Every
// byte goes out through the run's gather (gather.hpp), which keeps it in
// its place among the write-outs. A device on a terminal also owns what the
// run changes there.
class ConsoleDevice : public TerminalOwner {
public:
    explicit ConsoleDevice(Gather& output) : output_(output) {}
    ConsoleDevice(const ConsoleDevice&) = delete;
    ConsoleDevice& operator=(const ConsoleDevice&) = delete;
    virtual ~ConsoleDevice() = default;

    // Columns already used on the current line (the console column minus 1;
    // the line width when the cursor stands past the end of its row).
    virtual int used_cols() const = 0;
    // Puts the bytes of one item out, control bytes acting as the mode says.
    virtual void put(std::string_view item) = 0;
    // The same for an item that holds no control byte (a number item).
    virtual void put_without_controls(std::string_view item) { put(item); }
    // Warning lines, each `text` (no control byte), the number items of its
    // two values and a line end, where the fit rule puts no line end before
    // any of their items: the first fits the rest of the current line, each
    // later one a line from column 1 (Console::write_number_lines sees to it).
    // This form puts each line as its items, and stops after a line during
    // which a break or a quit came (the step after it begins with the
    // keyboard poll that ends the run); a stream puts them all at once.
    // Returns the count of lines put.
    virtual std::size_t put_number_lines(std::string_view text, std::span<const NumberLine> lines);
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

    // The run's gather, which the channels' write-outs go through too.
    Gather& output() const { return output_; }

protected:
    Gather& output_;
};

// The fit rule: before an item of `item_bytes`, with `used_cols` columns of
// the line already used, a line end comes first exactly when the line is not
// empty and the item would pass the line width.
constexpr bool needs_line_end(int used_cols, std::size_t item_bytes, int line_cols) {
    return used_cols > 0 && static_cast<std::size_t>(used_cols) + item_bytes > static_cast<std::size_t>(line_cols);
}

// The integer text: a sign character (a blank, or "-") and the digits.
std::string integer_text(std::int32_t value);
// The number item of a whole number: its integer text and one blank.
std::string number_item(std::int64_t value);
// The number item of a single-precision number: for a whole value of
// magnitude below 10,000,000 that of the whole number; for any other (which
// the tool never writes) the sign character (a blank where `value` is not
// negative), the value to seven significant digits as printf's "%.7G"
// writes it (its own minus sign where negative), and one blank.
std::string number_item(float value);

namespace detail {
// The number items of 0 to 255: a blank, the digits, a blank.
struct SmallItem {
    char text[8] = {};  // eight bytes, so that a writer may copy the item as one word
    unsigned char length = 0;
};
inline constexpr std::array<SmallItem, 256> small_items = [] {
    std::array<SmallItem, 256> all{};
    for (unsigned v = 0; v < all.size(); ++v) {
        SmallItem& item = all[v];
        item.text[item.length++] = ' ';
        if (v >= 100) item.text[item.length++] = static_cast<char>('0' + v / 100);
        if (v >= 10) item.text[item.length++] = static_cast<char>('0' + v / 10 % 10);
        item.text[item.length++] = static_cast<char>('0' + v % 10);
        item.text[item.length++] = ' ';
    }
    return all;
}();

}  // namespace detail

// The number item of a whole number from 0 to 255, from a table made at
// compile time: the warning line's two numbers. Eight bytes may be read
// from the start of the item (it is at most five long).
inline std::string_view small_number_item(unsigned value) {
    const detail::SmallItem& item = detail::small_items[value & 0xFF];
    return {item.text, item.length};
}

class Console {
public:
    explicit Console(ConsoleDevice& device) : device_(device) {}

    void write_text(std::string_view text);
    void write_line(std::string_view text);
    void write_number(float value);
    void write_number_line(float value);
    void write_integer_line(std::int32_t value);
    // The warning lines of a span, one after the other, each "write text
    // `text` (which holds no control byte), write number with `first`, write
    // number and end the line with `second`": the same bytes, with the fit
    // rule settled once per line where it puts no line end between the items.
    // Returns the count of lines written: fewer than given where a break or
    // a quit came while the last of them was written (see put_number_lines).
    std::size_t write_number_lines(std::string_view text, std::span<const NumberLine> lines);

private:
    // `no_controls`: the item holds no control byte (a number item, the warning text).
    void item(std::string_view bytes, bool no_controls = false);
    // The three writes of one warning line, each item by the fit rule.
    void write_number_line_items(std::string_view text, const NumberLine& line);
    ConsoleDevice& device_;
};

}  // namespace rt
