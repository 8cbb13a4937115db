#include "rt/console/console.hpp"

#include <cmath>
#include <cstdio>

namespace rt {
namespace {

bool small_whole(float value) { return value >= 0 && value <= 255 && std::trunc(value) == value; }

}  // namespace

std::unique_ptr<Gather> ConsoleDevice::own_gather(int fd, std::string* sink) {
    return sink != nullptr ? std::make_unique<Gather>(sink) : std::make_unique<Gather>(fd);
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

void Console::item(std::string_view bytes, bool plain) {
    if (needs_line_end(device_.used_cols(), bytes.size(), width_cols)) device_.line_end();
    if (plain) {
        device_.put_plain(bytes);
    } else {
        device_.put(bytes);
    }
}

void Console::write_text(std::string_view text) { item(text); }

void Console::write_line(std::string_view text) {
    item(text);
    device_.line_end();
}

void Console::write_number(float value) {
    if (small_whole(value)) {
        item(small_number_item(static_cast<unsigned>(value)), true);
        return;
    }
    item(number_item(value), true);
}

void Console::write_number_line(float value) {
    write_number(value);
    device_.line_end();
}

void Console::write_integer_line(std::int32_t value) {
    item(number_item(std::int64_t{value}), true);
    device_.line_end();
}

void Console::write_text_numbers_line(std::string_view text, unsigned first, unsigned second) {
    if (device_.put_text_numbers_line(text, first, second)) return;
    item(text, true);
    item(small_number_item(first), true);
    item(small_number_item(second), true);
    device_.line_end();
}

}  // namespace rt
