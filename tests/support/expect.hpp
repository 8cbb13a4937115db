// The console bytes of a run, built from their parts, for exact comparisons.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

inline constexpr std::string_view crlf = "\r\n";

// The four lines of the banner, without their line ends.
inline constexpr std::string_view banner_lines[] = {
    "",
    "ZOPRANT. UTF8-Zeichen in ASCII zeichen wandeln.",
    "Aus der ZOPRANT-Werkstatt, Version 1.0 vom 30. September 2006.",
    "Siehe auch https://zoprant.example/",
};

inline std::string banner() {
    std::string lines;
    for (const std::string_view line : banner_lines) lines += std::string(line) + "\r\n";
    return lines;
}

// The notice line of an error or the stop, with its line end before and after.
inline std::string notice(std::string_view message, std::string_view location) {
    return "\r\n" + std::string(message) + " in Zeile Keine Zeilennummer in Modul ZOPRANT  an Adresse " +
           std::string(location) + "\r\n";
}

inline std::string dots(int count) { return std::string(static_cast<std::size_t>(count), '.'); }

// The text of a warning line, before its two numbers.
inline constexpr std::string_view warning_text = "Warnung: Kein ASCII UTF8-Zeichen bei";

inline std::string warning(int lead, int second) {
    return std::string(warning_text) + " " + std::to_string(lead) + "  " + std::to_string(second) + " \r\n";
}

inline std::string summary(int zeilen) {
    return std::to_string(zeilen) + " Zeichen umgewandelt.\r\n" + "Zeilen&: " + std::to_string(zeilen) + " \r\n";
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
