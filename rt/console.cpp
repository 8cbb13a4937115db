#include "console.hpp"

#include <cmath>
#include <cstdio>

#include "stdout_state.hpp"
#include "write_fully.hpp"

namespace rt {

void StreamDevice::emit(char byte) {
    if (sink_ != nullptr) {
        sink_->push_back(byte);
        return;
    }
    if (write_fully(fd_, &byte, 1).error != 0) note_stdout_failure();
}

void StreamDevice::put(std::string_view item) {
    for (const char byte : item) {
        if (byte == '\0') continue;
        if (byte == '\n' || byte == '\r') {
            line_end();
            continue;
        }
        emit(byte);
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
    std::string item = value < 0 ? "" : " ";
    item += text;
    item += ' ';
    return item;
}

void Console::item(std::string_view bytes) {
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
