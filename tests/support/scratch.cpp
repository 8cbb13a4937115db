#include "scratch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zoprant-test.XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer; path_
    // is copied only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // A user who is not root removes an entry only from a directory it may
    // write and search: each directory of the tree gets both back first.
    // Nothing else is touched, and a symbolic link never: a test's
    // zoprant.out may be a link to /dev/null, whose mode is the machine's.
    chmod(path_.c_str(), 0700);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDir::write(std::string_view name, std::string_view bytes) const { write_file(file(name), bytes); }
std::string ScratchDir::read(std::string_view name) const { return read_file(file(name)); }
bool ScratchDir::exists(std::string_view name) const {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still exists here.
    return lstat(file(name).c_str(), &st) == 0;
}

InDirectory::InDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
}
InDirectory::~InDirectory() {
    std::error_code ignored;
    // The error_code form keeps a failed return from throwing out of the destructor.
    std::filesystem::current_path(previous_, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fd_names(int fd, std::string_view suffix) {
    char link[PATH_MAX] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    // readlink adds no terminator, so n gives the length; a failed call's -1 yields false.
    return n > 0 && std::string_view(link, static_cast<std::size_t>(n)).ends_with(suffix);
}

}  // namespace testing_support
