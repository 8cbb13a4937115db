#include "rt/output/output_file.hpp"

#include <cstring>
#include <new>

#include "rt/sys/sys.hpp"

namespace rt {

OutputFile::OutputFile(int fd, const struct stat& st, bool unbatched)
    : fd_(fd),
      regular_(S_ISREG(st.st_mode)),
      // A device (such as /dev/null) has no length to cut.
      truncation_pending_(S_ISREG(st.st_mode)),
      size_at_open_(st.st_size),
      blocks_(unbatched ? 1 : first_ring_blocks),
      max_blocks_(unbatched ? 1 : ring_blocks),
      ring_(new (std::nothrow) char[blocks_ * block_bytes + slack_bytes]),
      write_outs_(new (std::nothrow) WriteOut[blocks_]) {
    if (ring_) current_ = ring_.get();
}

bool OutputFile::grow() {
    if (blocks_ >= max_blocks_) return false;
    const std::size_t blocks = blocks_ * 2;
    std::unique_ptr<char[]> ring(new (std::nothrow) char[blocks * block_bytes + slack_bytes]);
    std::unique_ptr<WriteOut[]> write_outs(new (std::nothrow) WriteOut[blocks]);
    if (!ring || !write_outs) return false;
    // The held blocks and the output buffer, each at its place in the larger ring.
    for (std::size_t i = head_; i <= head_ + held_; ++i) {
        std::memcpy(ring.get() + (i & (blocks - 1)) * block_bytes, block(i), block_bytes);
        write_outs[i & (blocks - 1)] = write_out(i);
    }
    ring_ = std::move(ring);
    write_outs_ = std::move(write_outs);
    blocks_ = blocks;
    advance_current();
    return true;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) sys.close(fd_);
}

}  // namespace rt
