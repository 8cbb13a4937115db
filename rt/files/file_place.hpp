// Where a file of the run lies, to tell whether two of them may be one file.
//
// Device and inode tell two files apart on most file systems. They do not
// through an overlay, where the same file shows other numbers than through
// its upper layer, nor on a FUSE file system, whose numbers are its own to
// give. There only numbers seen through the same overlay mount prove two
// files apart; a FUSE file proves nothing.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "rt/base/file_id.hpp"

namespace rt {

struct FilePlace {
    enum class Kind { plain, overlay, fuse };
    FileId id{};
    Kind kind = Kind::plain;
    std::uint64_t mount = 0;  // the mount it is reached through (overlay only)
};

// The place of the open file `fd`, whose status is `st`.
FilePlace place_of(int fd, const struct stat& st);

// True when the two may be one file: the same device and inode, or numbers
// that cannot prove them apart.
bool may_be_one_file(const FilePlace& a, const FilePlace& b);

}  // namespace rt
