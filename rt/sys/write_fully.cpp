#include "rt/sys/write_fully.hpp"

#include <cerrno>

#include "rt/sys/sys.hpp"

namespace rt {

WriteResult write_fully(int fd, const void* data, std::size_t count) {
    WriteResult result;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (result.written < count) {
        const ssize_t n = sys.write(fd, bytes + result.written, count - result.written);
        if (n > 0) {
            result.written += static_cast<std::size_t>(n);
            continue;
        }
        const int saved = n == 0 ? ENOSPC : errno;
        if (saved == EINTR) continue;
        result.error = saved;
        break;
    }
    return result;
}

}  // namespace rt
