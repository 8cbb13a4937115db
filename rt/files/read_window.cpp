/*
 * Fills a window from the file with pread and answers reads out of it, so the descriptor's own
 * position is neither moved nor relied on. refill sets start_, valid_ and reaches_end_ together;
 * from and serve measure file offsets against them. read_exactly shares the reading loop but
 * bypasses the window.
 */
#include "rt/files/read_window.hpp"

#include <algorithm>
#include <cerrno>
#include <new>

#include "rt/sys/sys.hpp"

namespace rt {
namespace {

// Reads up to `capacity` bytes at `offset`; the count read, or -errno.
std::int64_t read_at_most(int fd, char* target, std::int64_t capacity, std::int64_t offset) {
    std::int64_t got = 0;
    while (got < capacity) {
        const ssize_t n = retry_eintr([&] {
            return sys.pread(fd, target + got, static_cast<std::size_t>(capacity - got), static_cast<off_t>(offset + got));
        });
        if (n == 0) break;
        // An error discards the count read so far, so a caller never takes a partial read for the
        // end of the file.
        if (n < 0) return -errno;
        got += n;
    }
    return got;
}

}  // namespace

bool ReadWindow::allocate() {
    bytes_.reset(new (std::nothrow) char[window_bytes + slack_bytes]);
    return present();
}

std::span<const char> ReadWindow::from(std::int64_t offset) const {
    const std::int64_t at = offset - start_;
    if (!present() || at < 0 || at >= valid_) return {};
    return {bytes_.get() + at, static_cast<std::size_t>(valid_ - at)};
}

void ReadWindow::serve(std::int64_t offset, std::span<char> var) const {
    const std::int64_t at = offset - start_;
    const auto want = static_cast<std::int64_t>(var.size());
    // Past the end, valid_ - at is negative and counts as 0. With valid_ 100, at 90 and 20 bytes
    // wanted, 10 are copied and 10 zeroed. The offset must not lie before start_.
    const std::int64_t available = std::max<std::int64_t>(0, std::min(want, valid_ - at));
    if (available > 0) std::memcpy(var.data(), bytes_.get() + at, static_cast<std::size_t>(available));
    std::memset(var.data() + available, 0, static_cast<std::size_t>(want - available));
}

int ReadWindow::refill(int fd, std::int64_t offset) {
    // Rounds down to a multiple of 4096, so 5000 gives 4096.
    start_ = offset & ~std::int64_t{4095};
    const std::int64_t got = read_at_most(fd, bytes_.get(), static_cast<std::int64_t>(window_bytes), start_);
    if (got < 0) {
        valid_ = 0;
        reaches_end_ = false;
        return static_cast<int>(-got);
    }
    valid_ = got;
    // A file that ends exactly with the window leaves this false, since a full read cannot tell.
    reaches_end_ = got < static_cast<std::int64_t>(window_bytes);
    // A vector that reads past the last byte reads zeros, not what an earlier
    // refill left (or nothing ever written).
    std::memset(bytes_.get() + got, 0, slack_bytes);
    return 0;
}

int read_exactly(int fd, std::int64_t offset, std::span<char> var) {
    const std::int64_t got = read_at_most(fd, var.data(), static_cast<std::int64_t>(var.size()), offset);
    if (got < 0) return static_cast<int>(-got);
    std::memset(var.data() + got, 0, var.size() - static_cast<std::size_t>(got));
    return 0;
}

}  // namespace rt
