// The one robust writer: EINTR is retried and a short write is continued,
// so a caller sees either everything written or how far it got and why not.
#pragma once

#include <cstddef>

namespace rt {

struct WriteResult {
    std::size_t written = 0;  // bytes that reached the file
    int error = 0;            // errno of the call that stopped short, 0 when all were written
};

// Writes `count` bytes from `data` to `fd` through the seam. A write that
// returns 0 for a non-empty request counts as ENOSPC (nothing more fits).
WriteResult write_fully(int fd, const void* data, std::size_t count);

}  // namespace rt
