#include "tools/charsets/charset_list.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "rt/sys/sys.hpp"

namespace table_maker {
namespace {

// Where the C library keeps its iconv modules: GCONV_PATH first, as iconv
// itself looks there, then "gconv" next to the C library in use.
std::vector<std::string> module_directories() {
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("GCONV_PATH")) {
        std::stringstream parts(path);
        std::string part;
        while (std::getline(parts, part, ':'))
            if (!part.empty()) dirs.push_back(part);
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&iconv_open), &info) != 0 && info.dli_fname != nullptr) {
        std::string library = info.dli_fname;
        const auto slash = library.rfind('/');
        dirs.push_back((slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/gconv");
    }
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/gconv", "/usr/lib/aarch64-linux-gnu/gconv", "/usr/lib64/gconv",
                            "/usr/lib/gconv"})
        dirs.emplace_back(dir);
    return dirs;
}

// The whole of a small file, through the seam; false where it cannot be read.
bool read_whole(const std::string& path, std::string& text) {
    const int fd = rt::retry_eintr([&] { return rt::sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); });
    if (fd < 0) return false;
    text.clear();
    char chunk[1 << 14];
    ssize_t n = 0;
    while ((n = rt::retry_eintr([&] { return rt::sys.read(fd, chunk, sizeof chunk); })) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    rt::sys.close(fd);
    return n == 0;
}

// The *.conf files of a directory, sorted.
std::vector<std::string> conf_files(const std::string& dir) {
    std::vector<std::string> files;
    DIR* listing = rt::sys.opendir(dir.c_str());
    if (listing == nullptr) return files;
    while (const struct dirent* entry = rt::sys.readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() > 5 && name.ends_with(".conf")) files.push_back(dir + "/" + name);
    }
    rt::sys.closedir(listing);
    std::sort(files.begin(), files.end());
    return files;
}

std::string without_slashes(std::string name) {
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

// Reads "alias NAME// TARGET//" and "module FROM// INTERNAL ..." lines.
void read_config(const std::string& file, std::set<std::string>& modules,
                 std::multimap<std::string, std::string>& aliases) {
    std::string text;
    if (!read_whole(file, text)) return;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string kind, first, second;
        if (!(words >> kind >> first >> second)) continue;
        if (kind == "alias") aliases.emplace(without_slashes(second), without_slashes(first));
        if (kind == "module" && second == "INTERNAL") modules.insert(without_slashes(first));
    }
}

// IBM850 is shown as CP850, its DOS name, which it has as an alias.
void prefer_dos_name(Charset& charset) {
    if (!charset.name.starts_with("IBM")) return;
    const std::string dos = "CP" + charset.name.substr(3);
    const auto it = std::find(charset.aliases.begin(), charset.aliases.end(), dos);
    if (it == charset.aliases.end()) return;
    *it = charset.name;
    charset.name = dos;
    std::sort(charset.aliases.begin(), charset.aliases.end());
}

}  // namespace

std::vector<Charset> known_charsets() {
    std::set<std::string> modules;
    std::multimap<std::string, std::string> aliases;  // target -> alias
    for (const std::string& dir : module_directories()) {
        struct stat st {};
        if (rt::sys.stat((dir + "/gconv-modules").c_str(), &st) != 0) continue;
        read_config(dir + "/gconv-modules", modules, aliases);
        for (const std::string& file : conf_files(dir + "/gconv-modules.d")) read_config(file, modules, aliases);
        break;  // the first directory that has a configuration is the one iconv uses
    }
    // ASCII is built into the C library, with no module of its own.
    modules.insert("ANSI_X3.4-1968");
    for (const char* alias : {"ASCII", "US-ASCII", "ISO646-US", "CP367", "IBM367", "US"})
        aliases.emplace("ANSI_X3.4-1968", alias);

    std::vector<Charset> all;
    for (const std::string& name : modules) {
        Charset charset{name, {}};
        const auto [first, last] = aliases.equal_range(name);
        for (auto it = first; it != last; ++it)
            if (it->second != name) charset.aliases.push_back(it->second);
        std::sort(charset.aliases.begin(), charset.aliases.end());
        charset.aliases.erase(std::unique(charset.aliases.begin(), charset.aliases.end()), charset.aliases.end());
        prefer_dos_name(charset);
        all.push_back(std::move(charset));
    }
    std::sort(all.begin(), all.end(), [](const Charset& a, const Charset& b) { return a.name < b.name; });
    return all;
}

}  // namespace table_maker
