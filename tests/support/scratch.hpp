// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir();

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    void write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;

private:
    std::string path_;
};

// Makes the scratch directory the current one for a scope.
class InDirectory {
public:
    explicit InDirectory(const std::string& path);
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;
    ~InDirectory();

private:
    std::string previous_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

// The descriptor is a file whose path, as the kernel tells it, ends in `suffix`.
bool fd_names(int fd, std::string_view suffix);

}  // namespace testing_support
