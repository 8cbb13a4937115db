// zoprant-mktable, the table maker: writes a conversion table for zoprant
// from the system's iconv, lists or charts one, lists the charsets, checks
// which of them hold a text, or writes a copy of a text that one holds.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tools/charsets/charset_listing.hpp"
#include "tools/charsets/characters.hpp"
#include "tools/charsets/charset_table.hpp"
#include "tools/check/check.hpp"
#include "tools/fit/text_fit.hpp"
#include "tools/streams/exit_status.hpp"
#include "tools/streams/seam_stream.hpp"
#include "tools/tables/table_file.hpp"
#include "tools/tables/table_view.hpp"

namespace {

using namespace table_maker;

constexpr std::string_view usage_text =
    "Usage: zoprant-mktable [--translit] [--quiet] [-o FILE] CHARSET\n"
    "       zoprant-mktable --check FILE [CHARSET...]\n"
    "       zoprant-mktable --fit FILE CHARSET [-o COPY]\n"
    "       zoprant-mktable --dump FILE | --chart FILE\n"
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
    "  --fit FILE CHARSET\n"
    "                write a copy of the UTF-8 text FILE that the table of CHARSET\n"
    "                holds whole (to standard output, or -o COPY): each character\n"
    "                it cannot hold replaced by a stand-in, listed on standard error\n"
    "  --dump FILE   list the mapped entries of the table FILE ('-': standard input)\n"
    "  --chart FILE  show the table FILE as a code chart of the bytes 0x80-0xFF\n"
    "  --list        list every character set a table can be made for\n"
    "  --help        show this help\n"
    "  --version     show the version\n";

// A verbose build (VERBOSE=1 cmake --build) shows the notes that the build
// of the shipped tables asks to leave out.
bool verbose_build() {
    // An empty VERBOSE counts as unset, while any other value, even 0, turns the notes on.
    const char* verbose = std::getenv("VERBOSE");
    return verbose != nullptr && *verbose != '\0';
}

// --dump or --chart: what zoprant reads of the file, and a failure for a
// file too short to be a table (a longer one is a table to zoprant, which
// never reads past 65,535: a note says so).
int view_table(std::string_view option, const std::string& path) {
    TableFile file;
    // A file that cannot be opened or read ends here, before anything is printed. A short one is
    // no error to `read_table` and goes on to be shown.
    if (const std::string error = read_table(path, file); !error.empty()) return failure(error);
    SeamStream& out = standard_output();
    if (option == "--dump") {
        dump_table(file.table, out);
    } else {
        chart_table(file.table, path == "-" ? "standard input" : path, locale_is_utf8(), out);
    }
    // The output's status is settled before the file's length is judged, so a failed write is what
    // the caller hears of, rather than a remark on the table.
    if (const int status = written(); status != exit_ok) return status;
    // The listing is already out by now: a 100-byte file is shown with zeros for the rest and
    // still ends in failure. A 70,000-byte file passes this test and gets only the note below,
    // with success as its status.
    if (!file.holds_a_table()) return failure(not_a_table(path, file));
    if (!file.whole()) standard_error() << "zoprant-mktable: note: " << longer_than_a_table(path, file) << "\n";
    return exit_ok;
}

}  // namespace

int main(int argc, char** argv) {
    SeamStream& out = standard_output();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    // Help and version win wherever they stand, even after an option that wants a value, because
    // this pass runs before any other argument is interpreted. The first of the two on the command
    // line decides.
    for (const std::string_view arg : args) {
        if (arg == "--help") {
            out << usage_text;
            return written();
        }
        if (arg == "--version") {
            out << "zoprant-mktable 1.0\n";
            return written();
        }
    }
    // The modes `--list`, `--check` and `--fit` are recognised only as the first argument, and
    // each returns from its own block. The general loop further down can therefore treat them as
    // misplaced.
    if (!args.empty() && args[0] == "--list") {
        if (args.size() != 1) return usage_error("--list takes nothing else");
        list_charsets(out);
        return written();
    }
    if (!args.empty() && args[0] == "--check") {
        if (args.size() < 2) return usage_error("--check needs a file name");
        std::vector<std::string> charsets;
        for (std::size_t i = 2; i < args.size(); ++i) {
            // The length test lets a lone "-" through as a name; only longer words with a leading
            // dash are refused. The file name in `args[1]` does not pass through this test, so it
            // may begin with a dash.
            if (args[i].size() > 1 && args[i][0] == '-') return usage_error("--check takes a file and character sets only");
            charsets.emplace_back(args[i]);
        }
        // The list is empty when no charset was named, which asks for the ranking of every
        // charset.
        return run_check(std::string(args[1]), charsets, out);
    }
    if (!args.empty() && args[0] == "--fit") {
        std::vector<std::string> named;  // the text and the charset
        // Without `-o` the copy goes to standard output, unlike a table, which goes to zoprant.bin
        // by default.
        std::string copy = "-";
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "-o") {
                if (i + 1 >= args.size()) return usage_error("-o needs a file name");
                // Stepping `i` here consumes the file name, so the loop does not take it for the
                // text or the charset. `-o` may thus stand before, between or after those two, and
                // the last one given wins.
                copy = args[++i];
            } else if (args[i].size() > 1 && args[i][0] == '-') {
                return usage_error("--fit takes a file, a character set and -o COPY only");
            } else {
                named.emplace_back(args[i]);
            }
        }
        // Position alone tells the two apart: the first name is the text, the second the charset.
        // The count is checked before either is indexed.
        if (named.size() != 2) return usage_error("--fit needs a file and a character set");
        return run_fit(named[0], named[1], copy);
    }

    std::string charset;
    std::string output = "zoprant.bin";
    std::string view_path;
    std::string_view view;  // --dump or --chart
    bool translit = false;
    bool quiet = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--translit") {
            translit = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "-o" || arg == "--dump" || arg == "--chart") {
            // Checked before either branch below advances `i`, so `args[++i]` stays within the
            // vector. The value is taken as it stands: in `-o --quiet`, "--quiet" becomes the
            // output name.
            if (i + 1 >= args.size()) return usage_error(std::string(arg) + " needs a file name");
            if (arg == "-o") {
                output = args[++i];
                continue;
            }
            // Repeating the same view option is accepted and the later file replaces the earlier
            // one; only mixing the two is refused.
            if (!view.empty() && view != arg) return usage_error("--dump or --chart, not both");
            view = arg;
            view_path = args[++i];
        } else if (arg == "--list" || arg == "--check" || arg == "--fit") {
            // Reached only when one of these follows another argument, as in `CP850 --list`, since
            // a leading one has already been handled.
            return usage_error(std::string(arg) + " comes first and alone");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option '" + std::string(arg) + "'");
        } else if (charset.empty()) {
            charset = arg;
        } else {
            return usage_error("one character set only");
        }
    }

    // Decided after the loop because the charset may come before or after the view option: `CP850
    // --dump FILE` and `--dump FILE CP850` are refused alike.
    if (!view.empty()) {
        if (!charset.empty()) return usage_error(std::string(view) + " takes no character set");
        return view_table(view, view_path);
    }
    if (charset.empty()) return usage_error("no character set given");

    const BuildResult built = build_table(charset, translit);
    // The table is built in full before the output is opened, so an unknown charset or a failed
    // conversion leaves an existing output file as it was.
    if (!built.table) return failure(built.error);
    if (const std::string error = write_table(*built.table, output); !error.empty()) return failure(error);
    // The note goes to standard error because with `-o -` standard output carries the table's
    // bytes, which text would corrupt. It follows the write, so it appears only once a table has
    // been delivered; VERBOSE overrides `--quiet`.
    if (!quiet || verbose_build()) standard_error() << "zoprant-mktable: " << beyond_note(charset) << "\n";
    return exit_ok;
}
