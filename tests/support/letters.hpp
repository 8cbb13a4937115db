// The letters that the tests convert, and a directory set up to convert one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace testing_support {

// A line with five pairs: four that CP850 maps, and the dash (E2 80 93),
// whose pair 226 128 it lacks, so CP850 warns once on it.
inline constexpr std::string_view warning_line =
    "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 aus M\xC3\xBCnchen.\r\n";
// The same line with a plain hyphen: four pairs, no warning with CP850.
inline constexpr std::string_view mapped_line = "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F" "e - aus M\xC3\xBCnchen.\r\n";

// `lines` lines; every `lines_per_warning`-th one, the first among them,
// is the warning line, the others the mapped line.
inline std::string warning_letter_lines(int lines, int lines_per_warning = 1) {
    std::string text;
    for (int line = 0; line < lines; ++line) text += line % lines_per_warning == 0 ? warning_line : mapped_line;
    return text;
}

// Whole lines as above, up to at least `bytes` bytes.
inline std::string warning_letter(std::size_t bytes, int lines_per_warning = 1) {
    std::string text;
    for (int line = 0; text.size() < bytes; ++line) text += line % lines_per_warning == 0 ? warning_line : mapped_line;
    return text;
}

// `unit` again and again, up to at least `bytes` bytes.
inline std::string repeated_to(std::string_view unit, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += unit;
    return text;
}

// The letter as brief.txt, and CP850 as the table.
inline void prepare(const ScratchDir& dir, const std::string& input) {
    dir.write("zoprant.bin", read_file(table_path("cp850.bin")));
    dir.write("brief.txt", input);
}

}  // namespace testing_support
