// The loop-mounted disks that the tests fill for real: each kind leaves
// exactly the room it says (a new file takes that many blocks, and not one
// more), and when it goes nothing of it stays mounted or attached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/disk_model.hpp"
#include "support/loop_disk.hpp"

namespace {

using namespace testing_support;

// ext4 as the comparisons use it: allocating at the write, without a journal.
DiskKind settled_ext4(std::size_t block_bytes, int reserved_percent, std::size_t size_bytes) {
    DiskKind kind{FileSystem::ext4, block_bytes, reserved_percent, size_bytes, "nodelalloc", true};
    kind.journal = false;
    return kind;
}

const DiskKind kinds[] = {
    settled_ext4(1024, 0, 8u << 20),
    settled_ext4(1024, 25, 8u << 20),
    settled_ext4(4096, 5, 16u << 20),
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
        std::string image;
        {
            LoopDisk disk(kind);
            if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
            mount_point = disk.path();
            device = disk.device();
            image = disk.image();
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
            // The device detaches once the kernel lets its last user go (a
            // moment after the unmount), and another test may take it then.
            const std::string backing = "/sys/block/" + device.substr(device.rfind('/') + 1) + "/loop/backing_file";
            bool ours = true;
            for (int wait = 0; wait < 200 && ours; ++wait) {
                ours = listed_in(backing, image);
                if (ours) usleep(10'000);
            }
            EXPECT_FALSE(ours) << device << " is still attached to " << image;
        }
    }
}

}  // namespace

namespace {

// The seam's disk model takes what the real disks take: on each kind, for
// write sequences across block and page edges at every small room, each
// write puts in as many bytes, or fails, as it does on the real disk.
TEST(LoopDisk, TheSeamsDiskModelTakesWhatTheRealDiskTakes) {
    const std::size_t sizes[] = {1, 511, 512, 513, 1024, 1500, 2048, 3000, 4095, 4096, 4097, 5120, 8192};
    for (const DiskKind& kind : kinds) {
        SCOPED_TRACE(describe(kind));
        LoopDisk disk(kind);
        if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
        const std::string dir = disk.fresh_dir("run");
        // Files of twelve blocks at most: ext2 needs no indirect block for them.
        const std::size_t most = 12 * disk.block_bytes();
        unsigned seed = 7;
        for (int trial = 0; trial < 60; ++trial) {
            const std::size_t room = static_cast<std::size_t>(trial % 13);
            std::vector<std::size_t> writes;
            for (std::size_t total = 0; writes.size() < 6;) {
                seed = seed * 1103515245 + 12345;
                const std::size_t size = sizes[(seed >> 16) % std::size(sizes)];
                if (total + size > most) break;
                writes.push_back(size);
                total += size;
            }
            ASSERT_TRUE(disk.leave_free(room));
            BlockDisk model(room, disk.block_bytes(), kind.file_system == FileSystem::tmpfs ? 1 : 512);
            const std::string path = dir + "/file";
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            model.add(fd, 0);
            std::string real_took;
            std::string model_took;
            std::uint64_t at = 0;
            for (const std::size_t size : writes) {
                const std::vector<char> bytes(size, 'x');
                const ssize_t n = write(fd, bytes.data(), size);
                real_took += " " + std::to_string(n);
                const std::size_t fits = model.write(fd, at, size);
                model_took += " " + (fits == 0 ? std::string("-1") : std::to_string(fits));
                if (n > 0) at += static_cast<std::uint64_t>(n);
            }
            close(fd);
            unlink(path.c_str());
            std::string asked;
            for (const std::size_t size : writes) asked += " " + std::to_string(size);
            EXPECT_TRUE(model_took == real_took) << room << " blocks free, writes of" << asked << ": the real disk took" << real_took << ", the model" << model_took;
        }
    }
}

}  // namespace
