#include "rt/files/names.hpp"

#include <optional>

#include "rt/sys/sys.hpp"

namespace rt {
namespace {

std::string_view without_trailing_blanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool exists(const std::string& path) {
    struct stat st {};
    return sys.lstat(path.c_str(), &st) == 0;
}

// The first entry of `dir` in byte order that matches `component`.
std::optional<std::string> find_folded(const std::string& dir, std::string_view component) {
    DIR* d = sys.opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* e = sys.readdir(d)) {
        const std::string_view entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (!same_dos_name(entry, component)) continue;
        if (!best || entry < *best) best = std::string(entry);
    }
    sys.closedir(d);
    return best;
}

}  // namespace

bool same_dos_name(std::string_view a, std::string_view b) {
    a = without_trailing_blanks(a);
    b = without_trailing_blanks(b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

std::string resolve_name(std::string_view name, std::string_view typed) {
    // On DOS the two could not differ but in case; on Linux the file the
    // user typed is the file meant, when it is there.
    if (typed.size() != name.size()) typed = name;
    std::string resolved;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::size_t length = slash == std::string_view::npos ? std::string_view::npos : slash - start;
        const std::string_view component = name.substr(start, length);
        const std::string_view as_typed = typed.substr(start, length);
        if (component.empty() || component == "." || component == "..") {
            resolved += component;
        } else if (as_typed != component && exists(resolved + std::string(as_typed))) {
            resolved += as_typed;
        } else if (exists(resolved + std::string(component))) {
            resolved += component;
        } else if (auto found = find_folded(resolved, component)) {
            resolved += *found;
        } else {
            resolved += component;
        }
        if (slash == std::string_view::npos) break;
        resolved += '/';
        start = slash + 1;
    }
    return resolved;
}

}  // namespace rt
