// The console writer: every console line of the tool but the run-time
// notices. It keeps the console column and applies the fit rule before
// every item, so a line made of several items breaks only between them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "rt/base/signals.hpp"
#include "rt/output/gather.hpp"

namespace rt {

// One warning line of several written at once: its two numbers (0 to 255),
// and how long the output was at its step (for the gather's pins).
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
    virtual ~ConsoleDevice() = default;
    // Columns already used on the current line (the console column minus 1;
    // the line width when the cursor stands past the end of its row).
    virtual int used_cols() const = 0;
    // Puts the bytes of one item out, control bytes acting as the mode says.
    virtual void put(std::string_view item) = 0;
    // The same for an item that holds no control byte (a number item).
    virtual void put_plain(std::string_view item) { put(item); }
    // The warning line in one put where the device can: a text without
    // control bytes and the number items of two values from 0 to 255, with
    // no line end before any of them (the fit rule keeps them on the line),
    // then a line end. False, with nothing put, where it cannot; the caller
    // then writes the three items one by one.
    virtual bool put_text_numbers_line(std::string_view text, unsigned first, unsigned second) {
        (void)text, (void)first, (void)second;
        return false;
    }
    // The same for several such lines one after the other, all or none.
    virtual bool put_text_numbers_lines(std::string_view text, std::span<const NumberLine> lines) {
        (void)text, (void)lines;
        return false;
    }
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
    // On the run's gather `shared` when given, else on a gather of its own (tests).
    ConsoleDevice(Gather* shared, std::unique_ptr<Gather> own)
        : own_output_(std::move(own)), output_(shared != nullptr ? *shared : *own_output_) {}
    // A gather of a device's own: for `sink` when given, else for `fd`.
    static std::unique_ptr<Gather> own_gather(int fd, std::string* sink);
    ConsoleDevice(const ConsoleDevice&) = delete;
    ConsoleDevice& operator=(const ConsoleDevice&) = delete;

private:
    std::unique_ptr<Gather> own_output_;

protected:
    Gather& output_;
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
    static constexpr int width_cols = 80;

    explicit Console(ConsoleDevice& device) : device_(device) {}

    void write_text(std::string_view text);
    void write_line(std::string_view text);
    void write_number(float value);
    void write_number_line(float value);
    void write_integer_line(std::int32_t value);
    // The warning line's three writes at once: write text `text` (which holds
    // no control byte), write number `first`, write number and end the line
    // `second` (both 0 to 255). The same bytes, the fit rule settled once.
    void write_text_numbers_line(std::string_view text, unsigned first, unsigned second);
    // Several such lines at once, where the device takes them in one put
    // (stream mode); false, with nothing written, where it does not: the
    // caller then writes them one by one, each in its place.
    bool write_text_numbers_lines(std::string_view text, std::span<const NumberLine> lines) {
        return device_.put_text_numbers_lines(text, lines);
    }

private:
    void item(std::string_view bytes, bool plain = false);
    ConsoleDevice& device_;
};

}  // namespace rt
