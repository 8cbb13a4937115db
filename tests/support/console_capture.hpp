// A console for tests that run the tool's layers in-process: a memory file
// stands in for standard output, and the run's gather writes to it as to
// any console. And a table of channels with no console at all.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "rt/files/channels.hpp"
#include "rt/files/names.hpp"
#include "rt/output/gather.hpp"

namespace testing_support {

// Every byte of the file `fd` (a memory file or a console's file), wherever
// its offset stands; none where it cannot be read.
inline std::string whole_file(int fd) {
    std::string all(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
    if (!all.empty() && pread(fd, all.data(), all.size(), 0) < 0) all.clear();
    return all;
}

class CapturedConsole {
public:
    explicit CapturedConsole(rt::Gather::Mode mode = rt::Gather::Mode::gathered)
        : fd_(memfd_create("console", MFD_CLOEXEC)), output_(fd_, mode) {}
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;
    ~CapturedConsole() { close(fd_); }

    int fd() const { return fd_; }
    rt::Gather& output() { return output_; }
    // Every byte that reached the console so far; what is still gathered
    // is handed over first.
    std::string bytes() {
        output_.hand_over();
        return whole_file(fd_);
    }

private:
    int fd_;
    rt::Gather output_;
};

// Channels with no console and names of their own.
struct ChannelTable {
    explicit ChannelTable(rt::Gather::Mode mode = rt::Gather::Mode::gathered) : output(-1, mode) {}
    rt::Gather output;
    rt::Names names;
    rt::Channels channels{output, names};
};

}  // namespace testing_support
