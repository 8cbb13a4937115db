// zoprant-mktable: writes a conversion table for zoprant from the system's
// iconv, or lists an existing one.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "charset_table.hpp"
#include "table_file.hpp"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

constexpr std::string_view usage_text =
    "Usage: zoprant-mktable [--translit] [-o FILE] CHARSET\n"
    "       zoprant-mktable --dump FILE\n"
    "\n"
    "Writes the conversion table of zoprant for the single-byte character set\n"
    "CHARSET (any name that iconv knows, e.g. CP850, CP437, ISO-8859-15).\n"
    "\n"
    "  -o FILE       write the table to FILE instead of ./zoprant.bin ('-': standard output)\n"
    "  --translit    map characters without an exact match by transliteration\n"
    "  --dump FILE   list the mapped entries of the table FILE\n"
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
    return exit_ok;
}
