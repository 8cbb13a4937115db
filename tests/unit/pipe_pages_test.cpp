// A pipe console filled as one-byte writes fill it: on a real pipe whose
// reader reads nothing, a gathered write puts every byte there that
// one-byte writes would have put, to the pipe's last byte.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "rt/output/pipe_pages.hpp"
#include "rt/sys/write_fully.hpp"

namespace {

int unread(int fd) {
    int bytes = 0;
    return ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    explicit Pipe(int bytes) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        read_end = ends[0];
        write_end = ends[1];
        fcntl(write_end, F_SETPIPE_SZ, bytes);
        // A writer that cannot wait: what the pipe takes is what a blocked
        // writer's pipe would hold once its reader stopped.
        fcntl(write_end, F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        close(read_end);
        close(write_end);
    }
    int capacity() const { return fcntl(write_end, F_GETPIPE_SZ); }
};

// Writes until the pipe takes nothing more.
std::size_t fill(rt::PipePages& pages, int fd, std::size_t bytes) {
    const std::string text(bytes, 'x');
    return pages.write(fd, text.data(), text.size(), rt::WriteOptions{rt::GiveWay::never}).written;
}

TEST(PipePages, AGatheredWriteFillsThePipeToItsLastByteAsOneByteWritesDo) {
    struct Case {
        std::size_t first;  // bytes already in the pipe, from earlier writes of the run
        std::size_t then;   // a gathered write larger than the room left
    };
    for (const Case c : {Case{.first = 100, .then = 70'000}, Case{.first = 4'000, .then = 90'000},
                         Case{.first = 4'096, .then = 70'000}, Case{.first = 9'999, .then = 100'000},
                         Case{.first = 1, .then = 65'535}}) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.then));
        const Pipe p(65'536);
        ASSERT_GE(p.read_end, 0);
        const auto capacity = static_cast<std::size_t>(p.capacity());
        rt::PipePages pages;
        ASSERT_EQ(fill(pages, p.write_end, c.first), c.first);
        const std::size_t taken = fill(pages, p.write_end, c.then);
        EXPECT_EQ(c.first + taken, capacity);
        EXPECT_EQ(static_cast<std::size_t>(unread(p.read_end)), capacity);
    }
}

TEST(PipePages, AfterTheReaderTookEverythingANewPageBegins) {
    const Pipe p(65'536);
    ASSERT_GE(p.read_end, 0);
    const auto capacity = static_cast<std::size_t>(p.capacity());
    rt::PipePages pages;
    ASSERT_EQ(fill(pages, p.write_end, 1'000), 1'000u);
    char taken[1'000];
    ASSERT_EQ(read(p.read_end, taken, sizeof taken), 1'000);
    // The pipe is empty: its page is gone, and the next bytes begin a new one.
    EXPECT_EQ(fill(pages, p.write_end, 200'000), capacity);
}

TEST(PipePages, APartReadPageStillTakesItsTail) {
    const Pipe p(65'536);
    ASSERT_GE(p.read_end, 0);
    const auto capacity = static_cast<std::size_t>(p.capacity());
    rt::PipePages pages;
    ASSERT_EQ(fill(pages, p.write_end, 3'000), 3'000u);
    char taken[1'000];
    ASSERT_EQ(read(p.read_end, taken, sizeof taken), 1'000);
    // The page's first 1,000 bytes were read: its tail still takes 1,096.
    EXPECT_EQ(fill(pages, p.write_end, 200'000), capacity - 3'000);
    EXPECT_EQ(static_cast<std::size_t>(unread(p.read_end)), capacity - 1'000);
}

TEST(PipePages, WhatAnotherWriterLeftBeforeTheRunIsFilledUpToo) {
    const Pipe p(65'536);
    ASSERT_GE(p.read_end, 0);
    const auto capacity = static_cast<std::size_t>(p.capacity());
    ASSERT_EQ(write(p.write_end, "earlier", 7), 7);  // the shell's, before the run
    rt::PipePages pages;
    EXPECT_EQ(fill(pages, p.write_end, 200'000), capacity - 7);
}

}  // namespace
