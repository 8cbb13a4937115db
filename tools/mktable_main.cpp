// zoprant-mktable: writes a conversion table for zoprant from the system's
// iconv, or lists an existing one.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "charset_list.hpp"
#include "charset_table.hpp"
#include "table_file.hpp"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage_text =
    "Usage: zoprant-mktable [--translit] [-o FILE] CHARSET\n"
    "       zoprant-mktable --dump FILE\n"
    "       zoprant-mktable --list\n"
    "\n"
    "Writes the conversion table of zoprant for the single-byte character set\n"
    "CHARSET (any name that iconv knows, e.g. CP850, CP437, ISO-8859-15).\n"
    "A pair table holds two-byte UTF-8 characters only: the euro sign, typographic\n"
    "quotes and dashes and box drawing need three bytes and stay unmapped.\n"
    "\n"
    "  -o FILE       write the table to FILE instead of ./zoprant.bin ('-': standard output)\n"
    "  --translit    map characters without an exact match by transliteration\n"
    "  --dump FILE   list the mapped entries of the table FILE\n"
    "  --list        list every character set a table can be made for\n"
    "  --help        show this help\n"
    "  --version     show the version\n";

int usage_error(const std::string& message) {
    std::cerr << "zoprant-mktable: " << message << "\nTry 'zoprant-mktable --help'.\n";
    return exit_usage;
}

int failure(const std::string& message) {
    std::cerr << "zoprant-mktable: " << message << "\n";
    return exit_failure;
}

// What the table of `charset` cannot hold: its characters of three or more
// UTF-8 bytes, a few of them by name, the line graphics counted.
std::string beyond_note(const std::string& charset) {
    const std::vector<char32_t> beyond = mktable::beyond_two_bytes(charset);
    if (beyond.empty()) return "every character of " + charset + " is one or two UTF-8 bytes: the table can hold them all";
    std::string named;
    std::size_t shown = 0;
    std::size_t others = 0;
    std::size_t graphics = 0;
    for (const char32_t c : beyond) {
        if (mktable::is_line_graphic(c)) {
            ++graphics;
        } else if (shown < 5) {
            named += (shown++ == 0 ? "" : " ") + rt::utf8::text(c);
        } else {
            ++others;
        }
    }
    std::string note = std::to_string(beyond.size()) + (beyond.size() == 1 ? " character" : " characters") + " of " +
                       charset + (beyond.size() == 1 ? " needs" : " need") + " three or more UTF-8 bytes and " +
                       (beyond.size() == 1 ? "stays" : "stay") + " unmapped";
    if (!named.empty()) note += ": " + named;
    if (others > 0) note += ", and " + std::to_string(others) + " more";
    if (graphics > 0)
        note += (named.empty() ? ": " : ", and ") + std::to_string(graphics) + " box-drawing and block characters";
    return note;
}

// Every character set a table can be made for, each once with its aliases.
int list_charsets() {
    std::cout << "# character set, two-byte characters its table maps, characters beyond two\n"
                 "# UTF-8 bytes that it cannot hold, other names\n";
    for (const mktable::Charset& charset : mktable::known_charsets()) {
        const mktable::BuildResult built = mktable::build_table(charset.name, false);
        if (!built.table) continue;
        std::string line = charset.name;
        line.resize(std::max<std::size_t>(line.size() + 1, 20), ' ');
        char counts[32];
        std::snprintf(counts, sizeof counts, "%4zu %4zu  ", mktable::mapped_count(*built.table),
                      mktable::beyond_two_bytes(charset.name).size());
        line += counts;
        for (std::size_t i = 0; i < charset.aliases.size(); ++i) line += (i == 0 ? "" : ", ") + charset.aliases[i];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::cout << line << '\n';
    }
    std::cout.flush();
    return std::cout ? exit_ok : failure("cannot write standard output");
}

}  // namespace

int main(int argc, char** argv) {
    std::string charset;
    std::string output = "zoprant.bin";
    std::string dump_path;
    bool translit = false;
    bool have_dump = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::cout << usage_text;
            return exit_ok;
        }
        if (arg == "--version") {
            std::cout << "zoprant-mktable 1.0\n";
            return exit_ok;
        }
        if (arg == "--list") {
            if (argc != 2) return usage_error("--list takes nothing else");
            return list_charsets();
        }
        if (arg == "--translit") {
            translit = true;
        } else if (arg == "-o" || arg == "--dump") {
            if (i + 1 >= argc) return usage_error(std::string(arg) + " needs a file name");
            (arg == "-o" ? output : dump_path) = argv[++i];
            if (arg == "--dump") have_dump = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option '" + std::string(arg) + "'");
        } else if (charset.empty()) {
            charset = arg;
        } else {
            return usage_error("one character set only");
        }
    }

    if (have_dump) {
        if (!charset.empty()) return usage_error("--dump takes no character set");
        mktable::Table table{};
        if (const std::string error = mktable::read_table(dump_path, table); !error.empty()) return failure(error);
        mktable::dump_table(table, std::cout);
        std::cout.flush();
        return std::cout ? exit_ok : failure("cannot write standard output");
    }
    if (charset.empty()) return usage_error("no character set given");

    const mktable::BuildResult built = mktable::build_table(charset, translit);
    if (!built.table) return failure(built.error);
    if (const std::string error = mktable::write_table(*built.table, output); !error.empty()) return failure(error);
    std::cerr << "zoprant-mktable: " << beyond_note(charset) << "\n";
    return exit_ok;
}
