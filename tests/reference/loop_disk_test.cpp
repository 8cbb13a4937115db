// The loop-mounted disks that the tests fill for real: each kind leaves
// exactly the room it says (a new file takes that many blocks, and not one
// more), and when it goes nothing of it stays mounted or attached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/loop_disk.hpp"

namespace {

using namespace testing_support;

const DiskKind kinds[] = {
    {FileSystem::ext4, 1024, 0},
    {FileSystem::ext4, 1024, 25},
    {FileSystem::ext4, 4096, 5, 16u << 20},
    {FileSystem::ext2, 1024, 5},
    {FileSystem::tmpfs, 4096, 0, 2u << 20},
};

// Blocks that a new file takes, one write of a block at a time, until the disk is full.
std::size_t blocks_a_file_takes(const LoopDisk& disk, const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::vector<char> block(disk.block_bytes(), 'x');
    std::size_t blocks = 0;
    while (write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) ++blocks;
    fsync(fd);
    close(fd);
    unlink(path.c_str());
    return blocks;
}

bool listed_in(const std::string& file, const std::string& text) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(LoopDisk, LeavesExactlyTheRoomItSaysAndNothingStaysBehind) {
    for (const DiskKind& kind : kinds) {
        SCOPED_TRACE(describe(kind));
        std::string mount_point;
        std::string device;
        {
            LoopDisk disk(kind);
            if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
            mount_point = disk.path();
            device = disk.device();
            const std::string dir = disk.fresh_dir("run");
            // Up to twelve blocks: ext2 gives a file's first twelve blocks
            // without an indirect block.
            for (const std::size_t room : {0u, 1u, 5u, 12u, 3u}) {
                SCOPED_TRACE("room " + std::to_string(room));
                ASSERT_TRUE(disk.leave_free(room));
                EXPECT_EQ(disk.free_blocks(), room);
                EXPECT_EQ(blocks_a_file_takes(disk, dir + "/probe"), room);
            }
        }
        EXPECT_FALSE(listed_in("/proc/self/mountinfo", mount_point)) << "still mounted";
        if (!device.empty()) {
            const std::string backing = "/sys/block/" + device.substr(device.rfind('/') + 1) + "/loop/backing_file";
            EXPECT_NE(access(backing.c_str(), F_OK), 0) << device << " is still attached";
        }
    }
}

}  // namespace
