// The console writer: every console line of the tool but the run-time
// notices. It keeps the console column and applies the fit rule before
// every item, so a line made of several items breaks only between them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

// Where the console's characters go: a byte stream (stream mode) or the
// text screen of a terminal (screen mode). Fixed for the whole run.
class ConsoleDevice {
public:
    virtual ~ConsoleDevice() = default;
    // Columns already used on the current line (the console column minus 1;
    // the line width when the cursor stands past the end of its row).
    virtual int used_cols() const = 0;
    // Puts the bytes of one item out, control bytes acting as the mode says.
    virtual void put(std::string_view item) = 0;
    virtual void line_end() = 0;
    // Writes the bytes of a run-time notice as they stand, outside the fit
    // rule and the console column, starting where the cursor stands.
    virtual void write_direct(std::string_view bytes) = 0;
    // Puts back what the device changed on its terminal. Idempotent.
    virtual void restore() {}
};

// Stream mode: each byte is one write to a file descriptor, so every dot
// shows at once; 0x00 writes nothing, CR and LF each write CR LF. A failed
// write is ignored (the run's exit status reports it).
class StreamDevice final : public ConsoleDevice {
public:
    // `sink` receives the bytes instead of `fd` when given (for tests). With
    // `glyphs`, each byte but CR and LF goes out as its display glyph in
    // UTF-8: a terminal that cannot be driven as a screen.
    explicit StreamDevice(int fd, std::string* sink = nullptr, bool glyphs = false)
        : fd_(fd), sink_(sink), glyphs_(glyphs) {}
    int used_cols() const override { return used_cols_; }
    void put(std::string_view item) override;
    void line_end() override;
    void write_direct(std::string_view bytes) override;

private:
    void emit(char byte);
    int fd_;
    std::string* sink_;
    bool glyphs_;
    int used_cols_ = 0;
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

    explicit Console(ConsoleDevice& device) : device_(device) {}

    void write_text(std::string_view text);
    void write_line(std::string_view text);
    void write_number(float value);
    void write_number_line(float value);
    void write_integer_line(std::int32_t value);

private:
    void item(std::string_view bytes);
    ConsoleDevice& device_;
};

}  // namespace rt
