// A plain model of the conversion loop, written from its description and
// kept apart from the tool's code: what the output file, `Zeilen` and the
// console bytes (warnings and dots, stream mode, from column 1) must be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/expect.hpp"

namespace testing_support {

// Where a console item starts, and how long the output was at its step:
// what zoprant.out holds when the run ends at a console byte of that item.
struct ModelPin {
    std::size_t console = 0;
    std::size_t output = 0;
};

struct ModelResult {
    std::string output;
    std::string console;
    std::int32_t zeilen = 0;
    std::vector<ModelPin> pins;

    // The output of the steps before the step of console byte `at`.
    std::size_t output_at_console_byte(std::size_t at) const {
        std::size_t length = 0;
        for (const ModelPin& pin : pins)
            if (pin.console <= at) length = pin.output;
        return at >= console.size() ? output.size() : length;
    }
};

inline ModelResult model_conversion(const std::string& input, const std::string& table, bool quiet) {
    ModelResult r;
    int used = 0;  // columns used on the console line
    const auto item = [&](const std::string& bytes, bool ends_line) {
        r.pins.push_back({r.console.size(), r.output.size()});
        if (used > 0 && used + static_cast<int>(bytes.size()) > 80) {
            r.console += "\r\n";
            used = 0;
        }
        r.console += bytes;
        used += static_cast<int>(bytes.size());
        if (ends_line) {
            r.console += "\r\n";
            used = 0;
        }
    };
    const auto length = static_cast<std::int32_t>(input.size());
    const std::int32_t interval = length / 80 + 1;
    std::int32_t counter = 0;
    unsigned pending = 0;
    for (std::int32_t position = 1; position <= length; ++position) {
        const auto byte = static_cast<unsigned char>(input[static_cast<std::size_t>(position - 1)]);
        if (pending > 193) {
            const std::size_t offset = pending * 256 + byte - 1;
            const char entry = offset < table.size() ? table[offset] : '\0';
            if (entry == '\0') {
                item(std::string(warning_text), false);
                item(" " + std::to_string(pending) + " ", false);
                item(" " + std::to_string(byte) + " ", true);
            }
            r.output += entry;
            ++r.zeilen;
            pending = 0;
        } else if (byte > 193) {
            pending = byte;
        } else {
            r.output += static_cast<char>(byte);
        }
        if (++counter > interval) {
            if (!quiet) item(".", false);
            counter = 0;
        }
    }
    return r;
}

}  // namespace testing_support
