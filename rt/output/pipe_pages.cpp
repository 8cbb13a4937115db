#include "rt/output/pipe_pages.hpp"

#include <unistd.h>

#include <algorithm>

#include "rt/sys/sys.hpp"

namespace rt {
namespace {

std::size_t page_bytes() {
    static const std::size_t bytes = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return bytes;
}

}  // namespace

WriteResult PipePages::write(int fd, const char* bytes, std::size_t count, const WriteOptions& options) {
    const std::size_t page = page_bytes();
    int unread = 0;
    if (!known_) {
        known_ = true;
        if (sys.input_queued(fd, &unread) == 0 && unread > 0) tail_fill_ = static_cast<std::size_t>(unread) % page;
    } else if (tail_fill_ != 0 && sys.input_queued(fd, &unread) == 0 && unread == 0) {
        // Where the reader took everything, the next byte begins a new page.
        tail_fill_ = 0;
    }
    WriteResult result;
    if (tail_fill_ != 0 && count > 0) {
        // The tail of the last page, in one write that fits there: the kernel
        // puts it there whole, without waiting for a free page.
        const std::size_t tail = std::min(count, page - tail_fill_);
        result = write_fully(fd, bytes, tail, options);
        tail_fill_ = (tail_fill_ + result.written) % page;
        if (result.written < tail) return result;
    }
    if (result.written == count) return result;
    // The rest fills whole pages (the last page's tail is full now), the last
    // of them as far as the bytes go.
    const WriteResult rest = write_fully(fd, bytes + result.written, count - result.written, options);
    tail_fill_ = (tail_fill_ + rest.written) % page;
    if (rest.stop_served_at != WriteResult::no_served_stop && result.stop_served_at == WriteResult::no_served_stop)
        result.stop_served_at = result.written + rest.stop_served_at;
    result.written += rest.written;
    result.error = rest.error;
    result.gave_way = rest.gave_way;
    return result;
}

}  // namespace rt
