// The stream-mode console writer over any sequence of items: every line end
// is CR LF, no bare LF or CR, no byte 0, and a line end comes before an item
// only where the fit rule puts one.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rt/console/stream.hpp"
#include "support/console_capture.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// What the bytes of an item become in the stream, and the columns they use.
struct Model {
    std::string bytes;
    int used = 0;
    void item(const std::string& text, bool ends_line) {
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
        if (ends_line) line_end();
    }
    void line_end() {
        bytes += "\r\n";
        used = 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    testing_support::CapturedConsole captured;
    rt::StreamDevice device(captured.output());
    rt::Console console(device);
    Model model;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const unsigned op = data[at] % 6;
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::string text(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        std::int32_t number = 0;
        std::memcpy(&number, text.data(), std::min<std::size_t>(4, text.size()));
        const float small = static_cast<float>(static_cast<std::uint8_t>(number));
        switch (op) {
        case 0: console.write_text(text); model.item(text, false); break;
        case 1: console.write_line(text); model.item(text, true); break;
        case 2: console.write_number(small); model.item(rt::number_item(std::int64_t{static_cast<std::uint8_t>(number)}), false); break;
        case 3: console.write_number_line(small); model.item(rt::number_item(std::int64_t{static_cast<std::uint8_t>(number)}), true); break;
        case 4: console.write_integer_line(number); model.item(rt::integer_text(number) + " ", true); break;
        default: {
            // The warning line's three writes at once: a text without control bytes, two numbers.
            std::string plain = text;
            for (char& c : plain)
                if (c == '\0' || c == '\r' || c == '\n') c = 'x';
            const unsigned first = static_cast<std::uint8_t>(number), second = static_cast<std::uint8_t>(number >> 8);
            const rt::NumberLine line{static_cast<unsigned char>(first), static_cast<unsigned char>(second), 0};
            console.write_number_lines(plain, {&line, 1});
            model.item(plain, false);
            model.item(rt::number_item(std::int64_t{first}), false);
            model.item(rt::number_item(std::int64_t{second}), true);
            break;
        }
        }
    }
    const std::string out = captured.bytes();
    check(out == model.bytes);
    for (std::size_t i = 0; i < out.size(); ++i) {
        check(out[i] != '\0');
        if (out[i] == '\n') check(i > 0 && out[i - 1] == '\r');
        if (out[i] == '\r') check(i + 1 < out.size() && out[i + 1] == '\n');
    }
    return 0;
}
