// The console bytes of a run, built from their parts (the texts from the
// tool's catalogue; tests/unit/texts_test.cpp holds each of them to its
// bytes), for exact comparisons.
#pragma once

#include <string>
#include <string_view>

#include "rt/messages.hpp"

namespace testing_support {

inline constexpr std::string_view crlf = "\r\n";

// The four lines of the banner, without their line ends.
inline const std::string banner_lines[] = {
    "",
    std::string(rt::text::title),
    std::string(rt::text::credit) + std::string(rt::text::version) + std::string(rt::text::version_date),
    std::string(rt::text::see_also),
};

inline std::string banner() {
    std::string lines;
    for (const std::string& line : banner_lines) lines += line + "\r\n";
    return lines;
}

// The notice line of an error or the stop, with its line end before and after.
inline std::string notice(std::string_view message, std::string_view location) {
    return "\r\n" + std::string(message) + std::string(rt::text::in) + std::string(rt::text::line) +
           std::string(rt::text::no_line_number) + std::string(rt::text::module) + std::string(rt::text::module_name) +
           std::string(rt::text::at_address) + std::string(location) + "\r\n";
}

inline std::string dots(int count) { return std::string(static_cast<std::size_t>(count), '.'); }

// The text of a warning line, before its two numbers.
inline constexpr std::string_view warning_text = rt::text::warning;

inline std::string warning(int lead, int second) {
    return std::string(warning_text) + " " + std::to_string(lead) + "  " + std::to_string(second) + " \r\n";
}

inline std::string summary(int zeilen) {
    return std::to_string(zeilen) + std::string(rt::text::converted) + "\r\n" + std::string(rt::text::zeilen) + " " +
           std::to_string(zeilen) + " \r\n";
}

// A table whose every entry is non-zero and tells its own offset apart.
inline std::string numbered_table() {
    std::string table(65535, '\0');
    for (std::size_t offset = 0; offset < table.size(); ++offset)
        table[offset] = static_cast<char>(offset % 251 + 1);
    return table;
}
inline char numbered_entry(unsigned lead, unsigned second) {
    return static_cast<char>((lead * 256 + second - 1) % 251 + 1);
}

}  // namespace testing_support
