/*
 * Parses the C library's gconv configuration into a sorted set of module names and a multimap from
 * target to alias, then joins the two into one Charset per module. known_charsets tries the
 * candidate directories in order and lets read_config add to both containers from the first one
 * that has a gconv-modules file. The join has to wait until every configuration file is read,
 * since an alias may stand in a different file from its module.
 */
#include "charset_list.hpp"

#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace mktable {
namespace {

namespace fs = std::filesystem;

// Where the C library keeps its iconv modules: GCONV_PATH first, as iconv
// itself looks there, then "gconv" next to the C library in use.
std::vector<fs::path> module_directories() {
    std::vector<fs::path> dirs;
    if (const char* path = std::getenv("GCONV_PATH")) {
        std::stringstream parts(path);
        std::string part;
        while (std::getline(parts, part, ':'))
            if (!part.empty()) dirs.emplace_back(part);
    }
    Dl_info info{};
    // dladdr returns nonzero on success and names the shared object that holds iconv_open, so a C
    // library at /lib64/libc.so.6 gives /lib64/gconv.
    if (dladdr(reinterpret_cast<void*>(&iconv_open), &info) != 0 && info.dli_fname != nullptr)
        dirs.push_back(fs::path(info.dli_fname).parent_path() / "gconv");
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/gconv", "/usr/lib/aarch64-linux-gnu/gconv", "/usr/lib64/gconv",
                            "/usr/lib/gconv"})
        dirs.emplace_back(dir);
    return dirs;
}

std::string without_slashes(std::string name) {
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

// Reads "alias NAME// TARGET//" and "module FROM// INTERNAL ..." lines.
void read_config(const fs::path& file, std::set<std::string>& modules, std::multimap<std::string, std::string>& aliases) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string kind, first, second;
        if (!(words >> kind >> first >> second)) continue;
        // Stored the other way round from the line, target first: "alias LATIN1// ISO-8859-1//"
        // becomes ISO-8859-1 -> LATIN1, so that the join can look up by module name.
        if (kind == "alias") aliases.emplace(without_slashes(second), without_slashes(first));
        // Takes only the direction that decodes a charset; the matching "module INTERNAL X//" line
        // is passed over.
        if (kind == "module" && second == "INTERNAL") modules.insert(without_slashes(first));
    }
}

}  // namespace

std::vector<Charset> known_charsets() {
    std::set<std::string> modules;
    std::multimap<std::string, std::string> aliases;  // target -> alias
    for (const fs::path& dir : module_directories()) {
        std::error_code error;
        if (!fs::exists(dir / "gconv-modules", error)) continue;
        read_config(dir / "gconv-modules", modules, aliases);
        std::vector<fs::path> extra;
        // With an error code, opening a missing gconv-modules.d yields an empty range instead of
        // an exception.
        for (const auto& entry : fs::directory_iterator(dir / "gconv-modules.d", error))
            if (entry.path().extension() == ".conf") extra.push_back(entry.path());
        std::sort(extra.begin(), extra.end());
        for (const fs::path& file : extra) read_config(file, modules, aliases);
        break;  // the first directory that has a configuration is the one iconv uses
    }
    // ASCII is built into the C library, with no module of its own.
    modules.insert("ANSI_X3.4-1968");
    for (const char* alias : {"ASCII", "US-ASCII", "ISO646-US", "CP367", "IBM367", "US"})
        aliases.emplace("ANSI_X3.4-1968", alias);

    std::vector<Charset> all;
    for (const std::string& name : modules) {
        Charset charset{name, {}};
        // Finds direct aliases only: one whose target is itself an alias matches no module name
        // and is left out.
        const auto [first, last] = aliases.equal_range(name);
        for (auto it = first; it != last; ++it)
            if (it->second != name) charset.aliases.push_back(it->second);
        std::sort(charset.aliases.begin(), charset.aliases.end());
        // std::unique drops only adjacent repeats, so the sort must come first.
        charset.aliases.erase(std::unique(charset.aliases.begin(), charset.aliases.end()), charset.aliases.end());
        all.push_back(std::move(charset));
    }
    return all;
}

}  // namespace mktable
