#include "rt/files/file_place.hpp"

#include <fcntl.h>

#include "rt/sys/sys.hpp"

namespace rt {
namespace {

// The magic numbers of the two kinds of file system, as statfs reports them.
constexpr long overlay_magic = 0x794c7630;
constexpr long fuse_magic = 0x65735546;

}  // namespace

FilePlace place_of(int fd, const struct stat& st) {
    FilePlace place;
    place.id = file_id(st);
    struct statfs fs {};
    if (sys.fstatfs(fd, &fs) != 0) return place;
    if (fs.f_type == fuse_magic) place.kind = FilePlace::Kind::fuse;
    if (fs.f_type == overlay_magic) {
        place.kind = FilePlace::Kind::overlay;
        struct statx sx {};
        if (sys.statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0)
            place.mount = sx.stx_mnt_id;
    }
    return place;
}

bool may_be_one_file(const FilePlace& a, const FilePlace& b) {
    if (a.id == b.id) return true;
    if (a.kind == FilePlace::Kind::fuse || b.kind == FilePlace::Kind::fuse) return true;
    if (a.kind == FilePlace::Kind::plain && b.kind == FilePlace::Kind::plain) return false;
    // Through the same overlay mount, its numbers tell its files apart.
    return a.kind != b.kind || a.mount == 0 || a.mount != b.mount;
}

}  // namespace rt
