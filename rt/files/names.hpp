// How a DOS name finds its file on a file system that tells case apart.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace rt {

// Resolves `name` one `/`-separated component at a time: an entry spelled
// exactly as in `typed` (the same name with the letters as the user typed
// them, before they were lower-cased) wins; then an entry with exactly the
// name; otherwise the first entry, in byte order of the names, that is equal
// with the letters a-z/A-Z folded and trailing blanks ignored on both sides.
// A component with no match stays as written, so an open that creates uses
// the name as given. `typed` empty: the name as it stands. Never fails.
//
// A directory is read at most once in a run (KeepDirectoryScans), the first
// time an exact spelling does not settle a name in it.
std::string resolve_name(std::string_view name, std::string_view typed = {});

// True when `a` and `b` name the same file by the DOS rule above.
bool same_dos_name(std::string_view a, std::string_view b);

// The run removed or made the file at `path` (as resolve_name gave it).
void forget_name(const std::string& path);
void note_name(const std::string& path);

// While one exists, what a directory holds is read once and kept (the run
// under way: nothing but the run changes its directory meanwhile, and its own
// changes are noted): the entries that match `names`, the names the run will
// resolve, and the one that made it read the directory. A name outside them
// reads the directory again. Without one, every lookup reads it afresh.
class KeepDirectoryScans {
public:
    explicit KeepDirectoryScans(std::initializer_list<std::string_view> names = {});
    KeepDirectoryScans(const KeepDirectoryScans&) = delete;
    KeepDirectoryScans& operator=(const KeepDirectoryScans&) = delete;
    ~KeepDirectoryScans();
};

}  // namespace rt
