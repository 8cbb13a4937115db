/*
 * Turns a DOS name into a path on a case-sensitive file system, building it component by component
 * from the left, so that each directory is already spelled as found when the next name is looked
 * up in it. An exact spelling is tested first, and only when that is missing is the directory's
 * kept reading searched with case folded. Readings are kept by the directory's identity and filled
 * on demand. A file made or removed must be reported through note or forget, or later lookups
 * answer from stale lists.
 */
#include "rt/files/names.hpp"

#include <algorithm>
#include <optional>

#include "rt/sys/sys.hpp"

namespace rt {
namespace {

std::string_view without_trailing_blanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only; any other byte must match exactly.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Keeps the slash: "sub/a.txt" gives "sub/", the same spelling resolve has built when it reads
// that directory, so scan_of can match it as text. A bare name gives an empty string, which stands
// for the current directory.
std::string dir_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<FileId> identity_of(const std::string& dir) {
    struct stat st {};
    if (retry_eintr([&] { return sys.stat(dir.empty() ? "." : dir.c_str(), &st); }) != 0) return std::nullopt;
    return file_id(st);
}

bool covers(const std::vector<std::string>& read_for, std::string_view component) {
    return std::any_of(read_for.begin(), read_for.end(),
                       [&](const std::string& name) { return same_dos_name(name, component); });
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

Names::Names(std::initializer_list<std::string_view> run_names) : run_names_(run_names.begin(), run_names.end()) {}

// lstat does not follow links, so a symbolic link counts as an entry even when its target is
// missing.
bool Names::exists(const std::string& path) const {
    if (std::find(made_.begin(), made_.end(), path) != made_.end()) return true;
    struct stat st {};
    return retry_eintr([&] { return sys.lstat(path.c_str(), &st); }) == 0;
}

// With `read` false this only finds a kept reading to update and never opens the directory. The
// pointer returned points into `scans_` and holds only until the next call that reads a directory.
Names::Scan* Names::scan_of(const std::string& dir, std::string_view component, bool read) {
    if (!read && scans_.empty()) return nullptr;  // nothing read that a change could concern
    if (!read) {
        // A change the run made itself, in a directory it named as it reads it.
        for (Scan& scan : scans_)
            if (scan.dir == dir) return &scan;
    }
    const std::optional<FileId> id = identity_of(dir);
    if (!id) return nullptr;
    // Compared by device and inode, so two spellings of one directory share a reading. A lookup
    // also needs the component among the names the reading was filtered for; otherwise a missing
    // match would prove nothing.
    for (Scan& scan : scans_)
        if (scan.dir_id == *id && (!read || covers(scan.read_for, component))) return &scan;
    if (!read) return nullptr;
    DIR* d = sys.opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return nullptr;
    Scan scan;
    scan.dir = dir;
    scan.dir_id = *id;
    scan.read_for = run_names_;
    scan.read_for.emplace_back(component);
    while (const dirent* e = sys.readdir(d)) {
        const std::string_view entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (covers(scan.read_for, entry)) scan.names.emplace_back(entry);
    }
    sys.closedir(d);
    // The new reading replaces the old one of the same directory, so a change has one list to
    // update. It covers the run's names and this component, not an extra component an earlier
    // reading was made for.
    std::erase_if(scans_, [&](const Scan& kept) { return kept.dir_id == *id; });
    scans_.push_back(std::move(scan));
    return &scans_.back();
}

bool Names::find_folded(const std::string& dir, std::string_view component, std::string& found) {
    const Scan* scan = scan_of(dir, component, true);
    if (scan == nullptr) return false;
    const std::string* best = nullptr;
    // The smallest name in byte order wins, whatever order readdir gave: of "A.TXT" and "a.TXT",
    // "A.TXT" is taken.
    for (const std::string& entry : scan->names)
        if (same_dos_name(entry, component) && (best == nullptr || entry < *best)) best = &entry;
    if (best == nullptr) return false;
    found = *best;
    return true;
}

std::string Names::resolve(std::string_view name, std::string_view typed) {
    // On DOS the two could not differ but in case; on Linux the file the
    // user typed is the file meant, when it is there.
    if (typed.size() != name.size()) typed = name;
    std::string resolved;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find('/', start);
        const std::size_t length = slash == std::string_view::npos ? std::string_view::npos : slash - start;
        const std::string_view component = name.substr(start, length);
        // Both names have the same length here, so the offsets found in `name` cut the matching
        // piece out of `typed`.
        const std::string_view as_typed = typed.substr(start, length);
        std::string found;
        if (component.empty() || component == "." || component == "..") {
            resolved += component;
        } else if (as_typed != component && exists(resolved + std::string(as_typed))) {
            resolved += as_typed;
        } else if (exists(resolved + std::string(component))) {
            resolved += component;
        } else if (find_folded(resolved, component, found)) {
            resolved += found;
        } else {
            // No match: the component stays as given, and the components after it are looked up
            // under that path.
            resolved += component;
        }
        if (slash == std::string_view::npos) break;
        resolved += '/';
        start = slash + 1;
    }
    return resolved;
}

void Names::forget(const std::string& path) {
    // Taken out of `made_` as well, since exists would otherwise report the removed file without
    // looking.
    std::erase(made_, path);
    Scan* scan = scan_of(dir_of(path), {}, false);
    if (scan == nullptr) return;
    std::erase(scan->names, base_of(path));
}

void Names::note(const std::string& path) {
    if (std::find(made_.begin(), made_.end(), path) == made_.end()) made_.push_back(path);
    Scan* scan = scan_of(dir_of(path), {}, false);
    if (scan == nullptr) return;
    const std::string name = base_of(path);
    // The name is added whether or not the reading was filtered for it; find_folded compares each
    // entry again, so an extra one does no harm.
    if (std::find(scan->names.begin(), scan->names.end(), name) == scan->names.end()) scan->names.push_back(name);
}

}  // namespace rt
