// How a DOS name finds its file on a file system that tells case apart.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "rt/base/file_id.hpp"

namespace rt {

// True when `a` and `b` name the same file by the DOS rule: the letters
// a-z/A-Z folded, trailing blanks ignored on both sides.
bool same_dos_name(std::string_view a, std::string_view b);

// The names of one run. What a directory holds is read at most once and
// kept for the run (nothing but the run changes its directory meanwhile, and
// its own changes are noted): the entries that match the names the run will
// resolve, and the one that made it read the directory, so that a directory
// of many entries costs no memory for them. A name outside them reads the
// directory again.
class Names {
public:
    // `run_names`: the names the run will resolve (its fixed file names).
    explicit Names(std::initializer_list<std::string_view> run_names = {});

    // Resolves `name` one `/`-separated component at a time: an entry spelled
    // exactly as in `typed` (the same name with the letters as the user typed
    // them, before they were lower-cased) wins; then an entry with exactly the
    // name; otherwise the first entry, in byte order of the names, that is
    // the same DOS name. A component with no match stays as written, so an
    // open that creates uses the name as given. `typed` empty: the name as it
    // stands. Never fails.
    std::string resolve(std::string_view name, std::string_view typed = {});

    // The run removed or made the file at `path` (as resolve gave it).
    void forget(const std::string& path);
    void note(const std::string& path);

private:
    // One reading of a directory.
    struct Scan {
        std::string dir;  // as the run names it: the run never changes its directory
        FileId dir_id{};
        std::vector<std::string> read_for;  // the names it kept the matches of
        std::vector<std::string> names;
    };
    // The kept reading of `dir` for `component`; with `read`, the directory is
    // read (again) where nothing kept covers the component.
    Scan* scan_of(const std::string& dir, std::string_view component, bool read);
    bool find_folded(const std::string& dir, std::string_view component, std::string& found);

    bool exists(const std::string& path) const;

    std::vector<std::string> run_names_;
    std::vector<Scan> scans_;
    // The files the run made itself and did not remove since: they are
    // there, and their names are spelled as made (no look needed).
    std::vector<std::string> made_;
};

}  // namespace rt
