/*
 * Sorts an errno by operation first and by value second: a removal has a two-way switch of its
 * own, and the other operations share one in which some cases split again on what was being done.
 * An errno that neither switch lists still gets a number.
 */
#include "rt/sys/errno_map.hpp"

#include <cerrno>

#include "rt/base/run_end.hpp"

namespace rt {

int run_error_for(int errno_value, FileOp op) {
    const bool opening = op == FileOp::open_sequential || op == FileOp::open_other;
    if (op == FileOp::remove) {
        switch (errno_value) {
        case EACCES: case EPERM: case EISDIR: case ELOOP: case ENAMETOOLONG:
        case EROFS: case ETXTBSY: case EAGAIN: case EBUSY:
            return err::path_access;
        default:
            return err::file_not_found;
        }
    }
    switch (errno_value) {
    case ENOENT:
    case ENOTDIR:
        return opening ? err::path_not_found : err::path_access;
    case EACCES: case EPERM: case EISDIR: case ELOOP: case ENAMETOOLONG:
        return err::path_access;
    case EROFS: case ETXTBSY: case EAGAIN: case EBUSY:
        return err::access_denied;
    case EMFILE:
    case ENFILE:
        // Narrower than `opening`: EMFILE under open_other gives path_access.
        return op == FileOp::open_sequential ? err::too_many_files : err::path_access;
    case ENOSPC:
    case EDQUOT:
        // One full disk, two numbers: ENOSPC is too_many_files from an open but disk_full from a
        // write-out.
        return opening ? err::too_many_files : err::disk_full;
    case EFBIG:
        return opening ? err::path_access : err::disk_full;
    case ENOMEM: return err::out_of_memory;
    case EIO: return err::device_io;
    case ENXIO:
    case ENODEV:
        return err::device_unavailable;
    case ENOMEDIUM: return err::not_ready;
    case EMEDIUMTYPE: return err::medium_error;
    default: return err::path_access;
    }
}

}  // namespace rt
