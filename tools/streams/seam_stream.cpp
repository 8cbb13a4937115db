/*
 * Bytes put into a stream gather in a fixed buffer, which overflow empties when it is full and
 * sync at a flush, both through hand_over. The two standard streams live in one static object,
 * made at first use, with error tied to output.
 */
#include "tools/streams/seam_stream.hpp"

#include <unistd.h>

#include "rt/sys/write_fully.hpp"

namespace table_maker {

SeamBuffer::SeamBuffer(int fd, std::size_t buffer_bytes) : fd_(fd), buffer_(buffer_bytes) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool SeamBuffer::hand_over() {
    const auto held = static_cast<std::size_t>(pptr() - pbase());
    // Once a write has failed no more are tried, and later bytes are dropped.
    if (held > 0 && !failed_) failed_ = rt::write_fully(fd_, pbase(), held).error != 0;
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return !failed_;
}

SeamBuffer::int_type SeamBuffer::overflow(int_type c) {
    if (!hand_over()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int SeamBuffer::sync() { return hand_over() ? 0 : -1; }

// The base is built before buffer_, so it starts with no buffer; rdbuf then sets it and clears the
// badbit.
SeamStream::SeamStream(int fd, std::size_t buffer_bytes) : std::ostream(nullptr), buffer_(fd, buffer_bytes) {
    rdbuf(&buffer_);
}

namespace {

struct Standard {
    SeamStream out{STDOUT_FILENO, 1 << 16};
    SeamStream err{STDERR_FILENO, 1 << 12};
    Standard() {
        err.tie(&out);
        err.setf(std::ios::unitbuf);
    }
    Standard(const Standard&) = delete;
    Standard& operator=(const Standard&) = delete;
    ~Standard() { out.flush(); }
};

Standard& standard() {
    static Standard streams;
    return streams;
}

}  // namespace

SeamStream& standard_output() { return standard().out; }
SeamStream& standard_error() { return standard().err; }

}  // namespace table_maker
