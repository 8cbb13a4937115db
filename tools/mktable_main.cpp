// zoprant-mktable: writes a conversion table for zoprant from the system's
// iconv, lists one, lists the charsets, or checks which of them hold a text.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "charset_table.hpp"
#include "check.hpp"
#include "listing.hpp"
#include "table_file.hpp"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
// Kept apart from 1, so that a script can tell a wrong command line from a charset or file that
// failed.
constexpr int exit_usage = 2;

constexpr std::string_view usage_text =
    "Usage: zoprant-mktable [--translit] [--quiet] [-o FILE] CHARSET\n"
    "       zoprant-mktable --check FILE [CHARSET...]\n"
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
    "  --quiet       no note on what the table cannot hold (shown all the same\n"
    "                when VERBOSE is set, as in a verbose build)\n"
    "  --check FILE [CHARSET...]\n"
    "                tell what zoprant would lose of the UTF-8 text FILE with the\n"
    "                table of each CHARSET; without one, rank every charset\n"
    "                (exit status 0 all held, 3 something lost)\n"
    "  --dump FILE   list the mapped entries of the table FILE ('-': standard input)\n"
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

// Standard output written and flushed, or a failure (a full disk, a closed pipe).
int written() {
    std::cout.flush();
    return std::cout ? exit_ok : failure("cannot write standard output");
}

// A verbose build (VERBOSE=1 cmake --build) shows the notes that the build
// of the shipped tables asks to leave out.
bool verbose_build() {
    const char* verbose = std::getenv("VERBOSE");
    // VERBOSE set to nothing counts as unset; any other value counts as set, 0 included.
    return verbose != nullptr && *verbose != '\0';
}

}  // namespace

int main(int argc, char** argv) {
    // The program name is left out, so args[0] is the first real argument; the views point into
    // argv and copy nothing.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // These two win wherever they stand, before anything else is judged: '-o --help' prints the
    // help and writes no file.
    for (const std::string_view arg : args) {
        if (arg == "--help") {
            std::cout << usage_text;
            return written();
        }
        if (arg == "--version") {
            std::cout << "zoprant-mktable 1.0\n";
            return written();
        }
    }
    if (!args.empty() && args[0] == "--list") {
        if (args.size() != 1) return usage_error("--list takes nothing else");
        return mktable::list_charsets(std::cout) ? exit_ok : failure("cannot write standard output");
    }
    if (!args.empty() && args[0] == "--check") {
        if (args.size() < 2) return usage_error("--check needs a file name");
        std::vector<std::string> charsets;
        for (std::size_t i = 2; i < args.size(); ++i) {
            // The file name in args[1] is not tested, so it may begin with a dash; a lone '-'
            // passes here too, as a charset name.
            if (args[i].size() > 1 && args[i][0] == '-') return usage_error("--check takes a file and character sets only");
            charsets.emplace_back(args[i]);
        }
        // The exit status is run_check's own, passed on as it is; an empty list asks for the
        // ranking of every charset.
        return mktable::run_check(std::string(args[1]), charsets, std::cout);
    }

    std::string charset;
    std::string output = "zoprant.bin";
    std::string dump_path;
    bool translit = false;
    bool quiet = false;
    bool have_dump = false;
    // Options and the charset may come in any order, and of two -o the last one counts.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--translit") {
            translit = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "-o" || arg == "--dump") {
            // The next argument is taken as the name whatever it looks like: '-o --quiet CP850'
            // writes to a file called --quiet and leaves quiet false. The bound is tested before
            // ++i steps onto that argument.
            if (i + 1 >= args.size()) return usage_error(std::string(arg) + " needs a file name");
            (arg == "-o" ? output : dump_path) = args[++i];
            // A flag of its own, so that an empty name after --dump still selects the dump.
            if (arg == "--dump") have_dump = true;
        } else if (arg == "--list" || arg == "--check") {
            // Reached only when one of them is not the first argument, as in 'CP850 --list'; the
            // first place was dealt with above.
            return usage_error(std::string(arg) + " comes first and alone");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option '" + std::string(arg) + "'");
        } else if (charset.empty()) {
            // An empty argument leaves charset empty, so it counts as none given and a later one
            // can still fill it.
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
        return written();
    }
    if (charset.empty()) return usage_error("no character set given");

    const mktable::BuildResult built = mktable::build_table(charset, translit);
    if (!built.table) return failure(built.error);
    // The table is written before the note, so a failed write ends here with status 1 and no note.
    if (const std::string error = mktable::write_table(*built.table, output); !error.empty()) return failure(error);
    // The note goes to standard error, so that with '-o -' standard output carries the table's
    // bytes alone.
    if (!quiet || verbose_build()) std::cerr << "zoprant-mktable: " << mktable::beyond_note(charset) << "\n";
    return exit_ok;
}
