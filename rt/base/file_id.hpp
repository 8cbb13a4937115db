// A file's identity: two names (or descriptors) with the same one are one file.
#pragma once

#include <sys/stat.h>

namespace rt {

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

inline FileId file_id(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

}  // namespace rt
