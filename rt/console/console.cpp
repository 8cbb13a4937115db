#include "rt/console/console.hpp"

#include <cassert>
#include <cmath>
#include <cstdio>

namespace rt {
namespace {

bool small_whole(float value) { return value >= 0 && value <= 255 && std::trunc(value) == value; }

std::size_t line_items_bytes(std::string_view text, const NumberLine& line) {
    return text.size() + small_number_item(line.first).size() + small_number_item(line.second).size();
}

}  // namespace

std::size_t ConsoleDevice::put_number_lines(std::string_view text, std::span<const NumberLine> lines) {
    std::size_t put = 0;
    for (const NumberLine& line : lines) {
        const Gather::AtStep at(output_, line.output_length);
        put_without_controls(text);
        put_without_controls(small_number_item(line.first));
        put_without_controls(small_number_item(line.second));
        line_end();
        ++put;
        if (run_ends_at_next_poll()) break;
    }
    return put;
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

void Console::item(std::string_view bytes, bool no_controls) {
    if (needs_line_end(device_.used_cols(), bytes.size(), width_cols)) {
        device_.line_end();
        // The fit rule's line end leaves the line empty.
        assert(device_.used_cols() == 0);
    }
    if (no_controls) {
        device_.put_without_controls(bytes);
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

void Console::write_number_line_items(std::string_view text, const NumberLine& line) {
    const Gather::AtStep at(device_.output(), line.output_length);
    item(text, true);
    item(small_number_item(line.first), true);
    item(small_number_item(line.second), true);
    device_.line_end();
}

std::size_t Console::write_number_lines(std::string_view text, std::span<const NumberLine> lines) {
    // The fit rule puts no line end before any item of a line exactly when
    // all of them fit the rest of the line (an item starts a new line only
    // where the line already holds something). After the first line every
    // line starts at column 1.
    const auto fits = [&](int used, const NumberLine& line) {
        return static_cast<std::size_t>(used) + line_items_bytes(text, line) <= static_cast<std::size_t>(width_cols);
    };
    // A text short enough for both numbers at their longest: every later
    // line fits from column 1, and only the first needs a look.
    if (!lines.empty() && text.size() + 10 <= static_cast<std::size_t>(width_cols) &&
        fits(device_.used_cols(), lines[0]))
        return device_.put_number_lines(text, lines);
    std::size_t from = 0;
    while (from < lines.size()) {
        std::size_t to = from;
        if (fits(device_.used_cols(), lines[from])) {
            to = from + 1;
            while (to < lines.size() && fits(0, lines[to])) ++to;
            const std::size_t put = device_.put_number_lines(text, lines.subspan(from, to - from));
            if (put < to - from) return from + put;
        } else {
            write_number_line_items(text, lines[from]);
            ++to;
            if (run_ends_at_next_poll() && to < lines.size()) return to;
        }
        from = to;
    }
    return lines.size();
}

}  // namespace rt
