#include "usage.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <string_view>

#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace app {
namespace {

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

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

constexpr std::string_view version_text = "zoprant 1.0\n";

}  // namespace

// share/zoprant beside the bin directory of an installation (whatever the
// prefix), or tables/ beside app/ in a build tree.
std::string shipped_tables_dir() {
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string top = parent_of(parent_of(std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0)));
    for (const char* below : {"/share/zoprant", "/tables"}) {
        const std::string dir = top + below;
        struct stat st {};
        if (!top.empty() && rt::sys.stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    }
    return "/usr/share/zoprant";
}

void note_missing_table() {
    if (rt::sys.isatty(STDERR_FILENO) != 1) return;
    const std::string line = "zoprant: there was no zoprant.bin here, so the run made an empty one and every pair "
                             "became the byte 0; copy a table from " +
                             shipped_tables_dir() + " to zoprant.bin\n";
    rt::write_fully(STDERR_FILENO, line.data(), line.size());
}

std::optional<int> answer_option(int argc, const char* const* argv) {
    if (argc != 2) return std::nullopt;
    const std::string_view tail = argv[1];
    std::string text;
    if (tail == "--help") {
        text = std::string(usage_head) + "Tables: " + shipped_tables_dir() + "/*.bin" + std::string(usage_tail);
    } else if (tail == "--version") {
        text = version_text;
    } else {
        return std::nullopt;
    }
    return rt::write_fully(STDOUT_FILENO, text.data(), text.size()).error == 0 ? 0 : 1;
}

}  // namespace app
