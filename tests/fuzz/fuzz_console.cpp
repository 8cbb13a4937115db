// The stream-mode console writer over any sequence of writes: texts with any
// bytes, numbers of every kind the interface takes (whole, fractional, huge,
// not finite), 32-bit integers over their full range, one warning line and
// the warning lines of a span, gathered or unbatched. Checked against a model of the
// rules written here, which calls nothing of the console's: the number items
// and integer texts, the plain form of the numbers the tool never writes,
// the fit rule before every item, the stream form of each byte.
// With ZOPRANT_FUZZ_EXPLAIN set, a replayed input tells more of what it met.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "rt/console/stream.hpp"
#include "support/console_capture.hpp"
#include "support/fuzz_input.hpp"

namespace {

using testing_support::FuzzInput;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_console: %s\n", what.c_str());
    std::abort();
}

enum class Write { text, line, number, number_line, integer_line, integer_text, warnings };

struct Item {
    Write write = Write::text;
    std::string text;
    float number = 0;
    std::int32_t integer = 0;
    std::vector<rt::NumberLine> lines;  // the warning lines' numbers
};

// The one place that calls the console: the writes through a stream-mode
// console from column 1, and the bytes they hand over. Unbatched, as in a
// run whose files are two of one file, each byte goes out as it is made.
std::string console_bytes(const std::vector<Item>& items, bool unbatched) {
    testing_support::CapturedConsole captured(unbatched ? rt::Gather::Mode::unbatched : rt::Gather::Mode::gathered);
    rt::StreamDevice device(captured.output());
    rt::Console console(device);
    for (const Item& item : items) {
        switch (item.write) {
        case Write::text: console.write_text(item.text); break;
        case Write::line: console.write_line(item.text); break;
        case Write::number: console.write_number(item.number); break;
        case Write::number_line: console.write_number_line(item.number); break;
        case Write::integer_line: console.write_integer_line(item.integer); break;
        case Write::integer_text: console.write_text(rt::integer_text(item.integer)); break;
        case Write::warnings:
            // With no break or quit under way, every line is written.
            if (console.write_number_lines(item.text, item.lines) != item.lines.size()) fail("warning lines left out");
            break;
        }
    }
    return captured.bytes();
}

// ---- The model.

// A sign character (a blank for zero and positive values, "-" for negative
// ones), the digits of the magnitude, most significant first, no leading zeros.
std::string integer_text_model(std::int64_t value) {
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    return (value < 0 ? "-" : " ") + digits;
}

std::string number_item_model(std::int64_t value) { return integer_text_model(value) + " "; }

bool whole_below_ten_million(float value) {
    return std::isfinite(value) && std::fabs(value) < 10'000'000.0f && std::trunc(value) == value;
}

// A single-precision number that is not whole, or not below ten million,
// has a text of the tool's own choosing (the tool writes none), which the
// console writer gives in a plain decimal form: the sign character, the
// magnitude to seven significant digits as the C library's %G writes it
// (an exponent where that form takes one, INF for an infinity), one blank.
std::string other_number_item(float value) {
    char body[64];
    std::snprintf(body, sizeof body, "%.7G", std::fabs(static_cast<double>(value)));
    return std::string(value < 0 ? "-" : " ") + body + " ";
}

// A NaN is no number of either sign: its item is NAN after a sign
// character, where the sign bit it carries may show as a minus sign.
constexpr std::string_view nan_items[] = {" NAN ", "-NAN ", " -NAN "};

// The stream bytes of the writes, and the columns they use.
struct Model {
    std::string bytes;
    int used = 0;
    void item(const std::string& text) {
        if (used > 0 && used + static_cast<long>(text.size()) > 80) line_end();
        for (const char c : text) {
            if (c == '\0') continue;
            if (c == '\n' || c == '\r') {
                line_end();
            } else {
                bytes += c;
                ++used;
            }
        }
    }
    void line_end() {
        bytes += "\r\n";
        used = 0;
    }
};

// What write number puts out: the rule's number item, or the plain form;
// for a NaN, whichever of its items the output at `at` holds.
std::string number_item_for(float value, const std::string& out, std::size_t at, int used) {
    if (whole_below_ten_million(value)) return number_item_model(static_cast<std::int64_t>(value));
    if (!std::isnan(value)) return other_number_item(value);
    for (const std::string_view item : nan_items) {
        std::size_t from = at;
        if (used > 0 && used + static_cast<long>(item.size()) > 80) from += 2;  // the fit rule's line end
        if (out.compare(from, item.size(), item) == 0) return std::string(item);
    }
    return std::string(nan_items[0]);
}

// ---- The input.


// The warning line's text holds no byte that acts in the stream.
std::string plain(std::string text) {
    for (char& c : text)
        if (c == '\0' || c == '\r' || c == '\n') c = 'x';
    return text;
}

// Numbers that the bits of a word give, and numbers that are whole or have a
// few binary places (the bits alone seldom give those), negative zero among them.
float number_from(FuzzInput& in, bool from_bits) {
    const std::uint32_t w = in.word();
    if (from_bits) {
        float f = 0;
        std::memcpy(&f, &w, sizeof f);
        return f;
    }
    const auto whole = static_cast<std::int32_t>(w >> 8) - (1 << 23);  // -8,388,608 to 8,388,607
    if (whole == 0 && (w & 0x80) != 0) return -0.0f;
    return std::ldexp(static_cast<float>(whole), -static_cast<int>(w & 7));
}

Item read_item(FuzzInput& in) {
    Item item;
    const unsigned op = in.byte() % 10;
    switch (op) {
    case 0: item.write = Write::text; item.text = in.bytes(in.byte()); break;
    case 1: item.write = Write::line; item.text = in.bytes(in.byte()); break;
    case 2: case 3: item.write = Write::number; item.number = number_from(in, op == 3); break;
    case 4: case 5: item.write = Write::number_line; item.number = number_from(in, op == 5); break;
    case 6: case 7:
        item.write = op == 6 ? Write::integer_line : Write::integer_text;
        item.integer = static_cast<std::int32_t>(in.word());
        break;
    default: {
        // One warning line, or the lines of a span.
        item.write = Write::warnings;
        item.text = plain(in.bytes(in.byte() % 72));
        const std::size_t count = op == 8 ? 1 : 1 + in.byte() % 64;
        for (std::size_t i = 0; i < count; ++i) {
            const auto first = static_cast<unsigned char>(in.byte());
            item.lines.push_back({first, static_cast<unsigned char>(in.byte()), i});
        }
        break;
    }
    }
    return item;
}

}  // namespace

// Input layout: one byte of settings (bit 0: unbatched), then the writes,
// each an operation byte and its text, numbers or lines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in{data, size};
    const bool unbatched = (in.byte() & 1) != 0;
    std::vector<Item> items;
    while (in.more()) items.push_back(read_item(in));
    const std::string out = console_bytes(items, unbatched);

    Model model;
    for (const Item& item : items) {
        switch (item.write) {
        case Write::text: model.item(item.text); break;
        case Write::line: model.item(item.text); model.line_end(); break;
        case Write::number:
        case Write::number_line:
            model.item(number_item_for(item.number, out, model.bytes.size(), model.used));
            if (item.write == Write::number_line) model.line_end();
            break;
        case Write::integer_line: model.item(number_item_model(item.integer)); model.line_end(); break;
        case Write::integer_text: model.item(integer_text_model(item.integer)); break;
        case Write::warnings:
            for (const rt::NumberLine& line : item.lines) {
                model.item(item.text);
                model.item(number_item_model(line.first));
                model.item(number_item_model(line.second));
                model.line_end();
            }
            break;
        }
        if (out.compare(0, model.bytes.size(), model.bytes) != 0) {
            if (std::getenv("ZOPRANT_FUZZ_EXPLAIN") != nullptr)
                std::fprintf(stderr, "the console:\n%s|\nthe model:\n%s|\n", out.c_str(), model.bytes.c_str());
            fail("not the model's bytes after write " + std::to_string(&item - items.data() + 1) + " of " +
                 std::to_string(items.size()));
        }
    }
    if (out != model.bytes) fail("more bytes than the model's");
    return 0;
}
