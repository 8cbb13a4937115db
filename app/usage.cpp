/*
 * Answers the two option tails with a text on standard output, and after a run tells a terminal
 * user when the conversion table was missing or has the wrong length. Both texts name the
 * directory of the shipped tables, which is asked for at run time.
 */
#include "usage.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "rt/files/names.hpp"
#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"
#include "table/format.hpp"
#include "table/shipped.hpp"

namespace app {
namespace {

// The help text is split where the table directory goes in: this half ends before the "Tables:"
// line, and usage_tail carries on in the middle of that line.
constexpr std::string_view usage_head =
    "Usage: zoprant FILE [/q]\n"
    "Converts the UTF-8 text FILE into the single-byte character set of the\n"
    "conversion table zoprant.bin in the current directory. The result is\n"
    "zoprant.out; the working copy zoprant.tmp is left behind.\n"
    "\n"
    "  /q          quiet: only warnings and failures are shown\n"
    "  --help      show this help\n"
    "  --version   show the version\n"
    "\n";

constexpr std::string_view usage_tail =
    " (copy one to zoprant.bin), or make\n"
    "one with zoprant-mktable. Three- and four-byte characters (the euro sign,\n"
    "typographic quotes and dashes) cannot be held by a table.\n"
    "Exit status: 0 converted; 3 converted, but characters were lost (warnings);\n"
    "1 a failure; 2 no file name; 130, 143, 129 interrupted.\n"
    "See zoprant(1).\n";

constexpr std::string_view version_text = "zoprant 1.0\n";

}  // namespace

void note_table(bool created) {
    if (rt::sys.isatty(STDERR_FILENO) != 1) return;
    std::string line;
    if (created) {
        line = "zoprant: there was no zoprant.bin here, so the run made an empty one and every pair became the byte 0";
    } else {
        // The table as the run found it by name; a device says nothing.
        struct stat st {};
        const std::string found = rt::Names().resolve(table::file_name);
        // The order of the tests matters, because st holds the file's data only once stat has
        // succeeded.
        if (rt::sys.stat(found.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) == table::file_bytes)
            return;
        const auto bytes = static_cast<std::uint64_t>(st.st_size);
        // With 65,535 bytes expected, a table of 40,000 gets the clause about entries past its
        // end, while one of 70,000 is only called the wrong length.
        line = "zoprant: " + found + " is " + table::wrong_length(bytes) + ", so it is no whole conversion table" +
               (bytes < table::file_bytes ? ": every pair whose entry lies past its end became the byte 0" : "");
    }
    line += "; copy a table from " + table::shipped_tables_dir() + " to zoprant.bin\n";
    // The result is ignored: a note that cannot be written does not change how the run ended.
    rt::write_fully(STDERR_FILENO, line.data(), line.size());
}

std::optional<int> answer_option(int argc, const char* const* argv) {
    // argc counts the program name, so 2 means exactly one argument; "--help /q" is therefore left
    // to be taken as a file name.
    if (argc != 2) return std::nullopt;
    const std::string_view tail = argv[1];
    std::string text;
    if (tail == "--help") {
        text = std::string(usage_head) + "Tables: " + table::shipped_tables_dir() + "/*.bin" + std::string(usage_tail);
    } else if (tail == "--version") {
        text = version_text;
    } else {
        return std::nullopt;
    }
    return rt::write_fully(STDOUT_FILENO, text.data(), text.size()).error == 0 ? 0 : 1;
}

}  // namespace app
