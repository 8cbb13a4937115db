#include "table/shipped.hpp"

#include <sys/stat.h>

#include <climits>
#include <algorithm>
#include <string>
#include <vector>

#include "rt/sys/sys.hpp"

namespace table {
namespace {

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string lower(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The character sets of the shipped tables, as the build makes them
// (CP437, ..., ISO-8859-15); each table is the name in lower case, ".bin".
const std::vector<std::string>& shipped_charsets() {
    static const std::vector<std::string> charsets = [] {
        // The build's list, names apart by blanks. (No string stream: it would
        // bring the locales of the C++ library into the tool.)
        std::vector<std::string> all;
        const std::string_view list = ZOPRANT_CHARSETS;
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t blank = std::min(list.find(' ', at), list.size());
            if (blank > at) all.emplace_back(list.substr(at, blank - at));
            at = blank + 1;
        }
        return all;
    }();
    return charsets;
}

}  // namespace

std::string shipped_table(std::string_view charset) {
    for (const std::string& shipped : shipped_charsets())
        if (lower(shipped) == lower(charset)) return lower(shipped) + ".bin";
    return {};
}

bool is_dos_code_page(std::string_view charset) {
    // CP437 to CP869: three digits; the Windows code pages have four.
    return !shipped_table(charset).empty() && charset.size() == 5 && lower(charset.substr(0, 2)) == "cp";
}

std::string wrong_length(std::uint64_t bytes) {
    std::string digits = std::to_string(bytes);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits + (bytes == 1 ? " byte" : " bytes") + " long, not 65,535";
}

std::string shipped_tables_dir() {
    char self[PATH_MAX] = {};
    const ssize_t n = rt::sys.readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string top = parent_of(parent_of(std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0)));
    for (const char* below : {"/share/zoprant", "/tables"}) {
        const std::string dir = top + below;
        struct stat st {};
        if (!top.empty() && rt::sys.stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    }
    return "/usr/share/zoprant";
}

}  // namespace table
