/*
 * Turns text and numbers into console items and sends them out byte by byte, starting a new line
 * before an item that would not fit. Console forms the item, checks its length against the
 * device's current column, then hands it over. StreamDevice advances that column as it puts bytes
 * and clears it at a line end, so the check has to come before the put.
 */
#include "console.hpp"

#include <cmath>
#include <cstdio>

#include "cp437.hpp"
#include "stdout_state.hpp"
#include "write_fully.hpp"

namespace rt {

void StreamDevice::emit(char byte) {
    char glyph[4] = {byte};
    std::size_t length = 1;
    if (glyphs_ && byte != '\r' && byte != '\n') {
        std::string utf8;
        append_glyph_utf8(static_cast<unsigned char>(byte), utf8);
        length = utf8.copy(glyph, sizeof glyph);
    }
    if (sink_ != nullptr) {
        sink_->append(glyph, length);
        return;
    }
    if (write_fully(fd_, glyph, length).error != 0) note_stdout_failure();
}

void StreamDevice::write_direct(std::string_view bytes) {
    for (const char byte : bytes) emit(byte);
}

void StreamDevice::put(std::string_view item) {
    for (const char byte : item) {
        if (byte == '\0') continue;
        // CR and LF each end a line on their own, so an item holding the pair CR LF ends two.
        if (byte == '\n' || byte == '\r') {
            line_end();
            continue;
        }
        emit(byte);
        // Counts one column per source byte, even where its glyph goes out as several bytes of
        // UTF-8.
        ++used_cols_;
    }
}

void StreamDevice::line_end() {
    emit('\r');
    emit('\n');
    used_cols_ = 0;
}

std::string integer_text(std::int32_t value) {
    std::string text = number_item(std::int64_t{value});
    text.pop_back();
    return text;
}

std::string number_item(std::int64_t value) {
    // The magnitude of the 32-bit minimum does not fit 32 bits: work in 64.
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string item(1, value < 0 ? '-' : ' ');
    item += std::to_string(magnitude);
    item += ' ';
    return item;
}

std::string number_item(float value) {
    if (std::isfinite(value) && std::fabs(value) < 1e7f && std::trunc(value) == value)
        return number_item(static_cast<std::int64_t>(value));
    // The tool writes only whole values; others get a plain decimal form.
    char text[32];
    std::snprintf(text, sizeof text, "%.7G", static_cast<double>(value));
    // The format writes a minus sign itself, so only the blank is added here: 0.5 gives " 0.5 ",
    // -0.5 gives "-0.5 ".
    std::string item = value < 0 ? "" : " ";
    item += text;
    item += ' ';
    return item;
}

void Console::item(std::string_view bytes) {
    // With 78 columns used, the four bytes of " 12 " would reach 82, past 80, so the line ends
    // first.
    if (needs_line_end(device_.used_cols(), bytes.size(), width_cols)) device_.line_end();
    device_.put(bytes);
}

void Console::write_text(std::string_view text) { item(text); }

void Console::write_line(std::string_view text) {
    item(text);
    device_.line_end();
}

void Console::write_number(float value) { item(number_item(value)); }

void Console::write_number_line(float value) {
    write_number(value);
    device_.line_end();
}

void Console::write_integer_line(std::int32_t value) {
    item(number_item(std::int64_t{value}));
    device_.line_end();
}

}  // namespace rt
