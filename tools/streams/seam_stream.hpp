// The maker's standard output and standard error as C++ streams whose bytes
// go out through the system-call seam and its one write loop, so that a test
// can fail them like any other call.
#pragma once

#include <ostream>
#include <streambuf>
#include <vector>

namespace table_maker {

// Gathers bytes and hands them to rt::write_fully when full and at every
// flush. A write that fails sets the stream's badbit, and what did not get
// out is dropped, as it is for std::cout.
class SeamBuffer : public std::streambuf {
public:
    SeamBuffer(int fd, std::size_t buffer_bytes);

protected:
    int_type overflow(int_type c) override;
    int sync() override;

private:
    bool hand_over();

    int fd_;
    std::vector<char> buffer_;
    bool failed_ = false;
};

class SeamStream : public std::ostream {
public:
    SeamStream(int fd, std::size_t buffer_bytes);
    SeamStream(const SeamStream&) = delete;
    SeamStream& operator=(const SeamStream&) = delete;

private:
    SeamBuffer buffer_;
};

// Standard output, gathered until a flush; standard error, written at once
// and after whatever standard output holds (as std::cerr is tied to
// std::cout).
SeamStream& standard_output();
SeamStream& standard_error();

}  // namespace table_maker
