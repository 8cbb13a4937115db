#include "rt/output/output_file.hpp"

#include <new>

#include "rt/sys/sys.hpp"

namespace rt {

OutputFile::OutputFile(int fd, const struct stat& st, bool unbatched)
    : fd_(fd),
      regular_(S_ISREG(st.st_mode)),
      // A device (such as /dev/null) has no length to cut.
      truncation_pending_(S_ISREG(st.st_mode)),
      size_at_open_(st.st_size),
      blocks_(unbatched ? 1 : ring_blocks),
      ring_(new (std::nothrow) char[blocks_ * block_bytes + slack_bytes]),
      dues_(new (std::nothrow) Due[blocks_]) {
    if (ring_) current_ = ring_.get();
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) sys.close(fd_);
}

}  // namespace rt
