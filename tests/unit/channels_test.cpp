// The file channels at their edges, on real files in a scratch directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "rt/files/channels.hpp"
#include "rt/sys/sys.hpp"
#include "support/child.hpp"
#include "support/console_capture.hpp"
#include "support/raised.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;
constexpr rt::Site here{0x0042};

class ChannelsTest : public ::testing::Test {
protected:
    ScratchDir dir;
    InDirectory in{dir.path()};
    ChannelTable table;
    rt::Channels& channels = table.channels;

    char byte_at(int channel, std::int32_t position) {
        char var[1] = {'?'};
        channels.read_at(channel, position, var, here);
        return var[0];
    }
    void write_bytes(int channel, int count, char byte = 'x') {
        for (int i = 0; i < count; ++i) channels.write(channel, {&byte, 1}, here);
    }
};

TEST_F(ChannelsTest, OpeningAMissingFileCreatesItEmpty) {
    channels.open_records("zoprant.tmp", 1, here);
    EXPECT_EQ(channels.length(1, here), 0);
    channels.open_byte_access("zoprant.bin", 3, here);
    EXPECT_EQ(dir.read("zoprant.bin"), "");
    EXPECT_EQ(byte_at(3, 50084), '\0');
}

TEST_F(ChannelsTest, ReadAtTheEndOfTheTable) {
    dir.write("short.bin", std::string(65534, 'a'));
    dir.write("full.bin", std::string(65534, 'a') + "z");
    channels.open_byte_access("short.bin", 1, here);
    channels.open_byte_access("full.bin", 2, here);
    EXPECT_EQ(byte_at(1, 65535), '\0');
    EXPECT_EQ(byte_at(2, 65535), 'z');
    EXPECT_EQ(byte_at(2, 65536), '\0');
}

TEST_F(ChannelsTest, ReadKeepsTheVariablesLengthAndZeroFillsPastTheEnd) {
    dir.write("f", "abc");
    channels.open_byte_access("f", 1, here);
    char var[5] = {'1', '2', '3', '4', '5'};
    channels.read_at(1, 2, var, here);
    EXPECT_EQ(std::string(var, 5), std::string("bc\0\0\0", 5));
    channels.read_at(1, 1, std::span<char>(var, 0), here);  // an empty variable reads nothing
    EXPECT_EQ(std::string(var, 5), std::string("bc\0\0\0", 5));
}

TEST_F(ChannelsTest, ReadWindowGivesWhatAPlainReadWould) {
    std::string contents(300'000, '\0');
    std::mt19937 random(7);
    for (char& c : contents) c = static_cast<char>(random());
    dir.write("big", contents);
    channels.open_byte_access("big", 1, here);
    for (int i = 0; i < 20'000; ++i) {
        const auto position = static_cast<std::int32_t>(random() % 310'000 + 1);
        const std::size_t n = random() % 3 == 0 ? 40'000 : 1 + random() % 8;
        std::string var(n, '?');
        channels.read_at(1, position, var, here);
        std::string expected = contents.substr(std::min<std::size_t>(contents.size(), std::size_t(position) - 1), n);
        expected.resize(n, '\0');
        ASSERT_EQ(var, expected) << "at " << position << " for " << n;
    }
}

TEST_F(ChannelsTest, AReadAfterTheWindowsWereDroppedGoesToTheFile) {
    // A second name of the same file makes the run read exactly: every
    // window is dropped, and a read inside the old one's bounds reads the file.
    dir.write("f", "abcdef");
    ASSERT_EQ(link(dir.file("f").c_str(), dir.file("g").c_str()), 0);
    channels.open_byte_access("f", 1, here);
    EXPECT_EQ(byte_at(1, 2), 'b');
    channels.open_byte_access("g", 3, here);
    ASSERT_TRUE(channels.reads_exactly());
    dir.write("f", "ABCDEF");  // what the run itself would have written
    EXPECT_EQ(byte_at(1, 3), 'C');
    EXPECT_EQ(byte_at(3, 4), 'D');
}

TEST_F(ChannelsTest, AWrongNumberModeOrPositionRaisesItsError) {
    dir.write("f", "abc");
    channels.open_byte_access("f", 1, here);
    channels.open_sequential("out", 2, here);
    char var[1];
    EXPECT_EQ(raised([&] { channels.read_at(9, 0, var, here); }), rt::err::bad_record);  // before the channel test
    EXPECT_EQ(raised([&] { channels.read_at(1, -5, var, here); }), rt::err::bad_record);
    EXPECT_EQ(raised([&] { channels.read_at(9, 1, var, here); }), rt::err::bad_channel);
    EXPECT_EQ(raised([&] { channels.read_at(2, 1, var, here); }), rt::err::bad_mode);
    EXPECT_EQ(raised([&] { channels.write(1, "x", here); }), rt::err::bad_mode);
    EXPECT_EQ(raised([&] { channels.write(1, "", here); }), 0);
    EXPECT_EQ(raised([&] { channels.write(9, "x", here); }), rt::err::bad_channel);
    EXPECT_EQ(raised([&] { channels.length(9, here); }), rt::err::bad_channel);
    EXPECT_EQ(raised([&] { channels.open_byte_access("f", 1, here); }), rt::err::already_open);
    EXPECT_EQ(raised([&] { channels.open_byte_access("f", 0, here); }), rt::err::bad_channel);
    EXPECT_EQ(raised([&] { channels.open_byte_access("f", 256, here); }), rt::err::bad_channel);
    EXPECT_EQ(raised([&] { channels.close(9, here); }), 0);
}

TEST_F(ChannelsTest, OutputIsCutOnlyAtTheFirstWriteOut) {
    // Unbatched, the 513th byte writes the first block out; gathered, the
    // block is held until the hand-over. Either way the file keeps its
    // earlier contents until then.
    for (const bool gathered : {false, true}) {
        SCOPED_TRACE(gathered ? "gathered" : "a write-out per block");
        ChannelTable out_table(gathered ? rt::Gather::Mode::gathered : rt::Gather::Mode::unbatched);
        rt::Channels& out_channels = out_table.channels;
        rt::Gather& output = out_table.output;
        const auto write_bytes = [&](int channel, int count, char byte = 'x') {
            for (int i = 0; i < count; ++i) out_channels.write(channel, {&byte, 1}, here);
        };
        dir.write("zoprant.out", std::string(10'000, 'o'));
        out_channels.open_sequential("zoprant.out", 2, here);
        write_bytes(2, 512);
        EXPECT_EQ(dir.read("zoprant.out"), std::string(10'000, 'o'));  // still the earlier contents
        write_bytes(2, 1, 'y');
        EXPECT_EQ(dir.read("zoprant.out"), gathered ? std::string(10'000, 'o') : std::string(512, 'x'));
        output.hand_over();
        // Gathered, with no console on a disk, the write-outs overwrite the
        // earlier contents, whose rest goes at the close (or before a stop).
        EXPECT_EQ(dir.read("zoprant.out"), gathered ? std::string(512, 'x') + std::string(9'488, 'o') : std::string(512, 'x'));
        out_channels.close(2, here);
        EXPECT_EQ(dir.read("zoprant.out"), std::string(512, 'x') + "y");
        EXPECT_FALSE(out_channels.is_open(2));
    }
}

TEST_F(ChannelsTest, ClosingCutsAnEarlierFileToWhatWasWritten) {
    dir.write("three", std::string(10'000, 'o'));
    dir.write("none", std::string(10'000, 'o'));
    channels.open_sequential("three", 2, here);
    channels.open_sequential("none", 4, here);
    write_bytes(2, 3);
    channels.close_all(here);
    EXPECT_EQ(dir.read("three"), "xxx");
    EXPECT_EQ(dir.read("none"), "");
    EXPECT_EQ(raised([&] { channels.close_all(here); }), 0);
}

TEST_F(ChannelsTest, BytesGoInAsTheyStand) {
    channels.open_sequential("out", 2, here);
    for (const char byte : std::string("\r\n\x1A\0", 4)) channels.write(2, {&byte, 1}, here);
    write_bytes(2, 996);
    channels.close(2, here);
    EXPECT_EQ(dir.read("out"), std::string("\r\n\x1A\0", 4) + std::string(996, 'x'));
}

TEST_F(ChannelsTest, ReadOnlyAttribute) {
    dir.write("ro", "12345");
    chmod(dir.file("ro").c_str(), 0444);
    channels.open_records("ro", 1, here);  // falls back to read-only, for root too
    EXPECT_EQ(channels.access(1), rt::Access::read_only);
    EXPECT_EQ(channels.length(1, here), 5);
    EXPECT_EQ(raised([&] { channels.open_sequential("ro", 2, here); }), rt::err::path_access);
    EXPECT_FALSE(channels.is_open(2));  // a failed open leaves the number free
    EXPECT_EQ(raised([&] { rt::delete_if_exists(table.names, "ro", here); }), rt::err::path_access);
    EXPECT_TRUE(dir.exists("ro"));
    EXPECT_EQ(dir.read("ro"), "12345");
}

TEST_F(ChannelsTest, RecordsGetReadAndWriteWhereAllowed) {
    dir.write("rw", "1");
    channels.open_records("rw", 1, here);
    EXPECT_EQ(channels.access(1), rt::Access::read_write);
}

TEST_F(ChannelsTest, DirectoryWhereAFileShouldBe) {
    mkdir(dir.file("zoprant.bin").c_str(), 0755);
    EXPECT_EQ(raised([&] { channels.open_byte_access("zoprant.bin", 3, here); }), rt::err::path_access);
    EXPECT_EQ(raised([&] { channels.open_sequential("zoprant.bin", 2, here); }), rt::err::path_access);
    EXPECT_EQ(raised([&] { channels.open_records("zoprant.bin", 1, here); }), rt::err::path_access);
    EXPECT_EQ(raised([&] { rt::delete_if_exists(table.names, "zoprant.bin", here); }), 0);  // counts as no file
    EXPECT_TRUE(dir.exists("zoprant.bin"));
}

TEST_F(ChannelsTest, DeleteIfExists) {
    EXPECT_EQ(raised([&] { rt::delete_if_exists(table.names, "zoprant.tmp", here); }), 0);
    // Another run's view: the names of this one were read before the files came.
    dir.write("ZOPRANT.TMP", "x");
    rt::Names second;
    rt::delete_if_exists(second, "zoprant.tmp", here);
    EXPECT_FALSE(dir.exists("ZOPRANT.TMP"));
    symlink("nowhere", dir.file("zoprant.tmp").c_str());
    rt::Names third;
    rt::delete_if_exists(third, "zoprant.tmp", here);  // the link itself goes
    EXPECT_FALSE(dir.exists("zoprant.tmp"));
}

TEST_F(ChannelsTest, PathThroughAMissingDirectory) {
    EXPECT_EQ(raised([&] { channels.open_byte_access("nicht/da.bin", 3, here); }), rt::err::path_not_found);
    EXPECT_EQ(raised([&] { channels.open_sequential("nicht/da.out", 2, here); }), rt::err::path_not_found);
}

TEST_F(ChannelsTest, TwoGibibytesCannotBeMeasured) {
    dir.write("huge", "");
    if (truncate(dir.file("huge").c_str(), off_t{1} << 31) != 0) GTEST_SKIP() << "no sparse 2 GiB file here";
    channels.open_records("huge", 1, here);
    EXPECT_EQ(raised([&] { channels.length(1, here); }), rt::err::overflow);
    ASSERT_EQ(truncate(dir.file("huge").c_str(), (off_t{1} << 31) - 1), 0);
    EXPECT_EQ(channels.length(1, here), INT32_MAX);
}

// The run's user can look at its files while the job is stopped: a file
// whose write-outs overwrite its earlier contents shows only what the cut
// of the first write-out would have left, as it does after the close.
TEST_F(ChannelsTest, AStoppedRunsOutputHoldsNoEarlierBytes) {
    dir.write("zoprant.out", std::string(10'000, 'o'));
    const pid_t pid = fork_in_own_group();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Handlers handlers;
        ChannelTable out_table;
        out_table.channels.open_sequential("zoprant.out", 2, here);
        for (int i = 0; i < 1'025; ++i) out_table.channels.write(2, "x", here);
        out_table.output.hand_over();
        raise(SIGTSTP);
        rt::serve_stops();  // as the keyboard poll serves it: the job stops here
        out_table.channels.close(2, here);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended without stopping";
    EXPECT_EQ(dir.read("zoprant.out"), std::string(1'024, 'x'));
    kill(pid, SIGCONT);
    EXPECT_EQ(wait_continued(pid, std::chrono::seconds(10)), 0);
    EXPECT_EQ(dir.read("zoprant.out"), std::string(1'025, 'x'));
}

int open_descriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) count += fcntl(fd, F_GETFD) != -1;
    return count;
}

// Opening a second name of the output makes the run go unbatched, which
// hands over first; a held write-out that fails there ends the run, and the
// file being opened, no channel yet, is closed, not left open.
TEST_F(ChannelsTest, AFailedHandOverWhileGoingUnbatchedLeavesNoDescriptorOpen) {
    static int output_fd = -1;
    channels.open_sequential("zoprant.out", 2, here);
    write_bytes(2, 1'000);  // one write-out held
    output_fd = -1;
    for (int fd = 0; fd < 1024; ++fd)
        if (fd_names(fd, "/zoprant.out")) output_fd = fd;
    ASSERT_GE(output_fd, 0);
    const int before = open_descriptors();
    {
        rt::SysOverride seam;
        seam->write = [](int fd, const void* bytes, size_t count) -> ssize_t {
            if (fd != output_fd) return rt::real_sys.write(fd, bytes, count);
            errno = EIO;
            return -1;
        };
        EXPECT_EQ(raised([&] { channels.open_byte_access("zoprant.out", 3, here); }), rt::err::device_io);
    }
    EXPECT_EQ(open_descriptors(), before - 1) << "the output closed with its failure, nothing else left open";
    EXPECT_FALSE(channels.is_open(3));
}

}  // namespace
