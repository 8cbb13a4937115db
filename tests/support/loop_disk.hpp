// A small real file system for one test: an image in a scratch directory
// of its own, made with the kind's mkfs, attached to a loop device and
// mounted (tmpfs needs neither), then filled to leave exactly the room a
// test asks for.
//
// The mount lives in a mount namespace of the test process's own (made at
// the first disk, its mounts private), and the loop device is attached
// with autoclear: when the disk goes it is unmounted and the device
// detaches by itself, and where the test process dies instead the kernel
// drops the namespace, the mount with it, and the device detaches all the
// same. Nothing outside the scratch directory changes.
//
// Where mounting is refused (no root, no loop devices, no mkfs for the
// kind) the disk is not mounted() and says why: the test skips with that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/scratch.hpp"

namespace testing_support {

enum class FileSystem { ext4, ext2, tmpfs };

struct DiskKind {
    FileSystem file_system = FileSystem::ext4;
    std::size_t block_bytes = 1024;  // ext2 and ext4; a tmpfs allocates by page
    int reserved_percent = 0;        // ext2 and ext4: the blocks that mke2fs -m keeps back
    std::size_t size_bytes = 8u << 20;
    std::string mount_options = {};  // as mount -o takes them
    // ext4 only: no locality-group preallocation (every file allocates for
    // itself, and gives back what it did not use when it is closed), so that
    // its free count is the room to the block, and where a file's blocks lie
    // does not depend on the processor that wrote it. A disk as users have
    // it keeps a few blocks of small files' group preallocation out of that
    // count until a write runs out.
    bool exact_count = false;
    // ext2 and ext4: with a journal (mke2fs's default for ext4). Without
    // one, blocks a file gives back are free at once, not at the next
    // commit, so that two runs on the same disk meet the same room whatever
    // the journal's timing.
    bool journal = true;
};

// "ext4, 1 KiB blocks, 25 % reserved, 8 MiB"
std::string describe(const DiskKind& kind);

class LoopDisk {
public:
    explicit LoopDisk(const DiskKind& kind);
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;
    ~LoopDisk();

    bool mounted() const { return mounted_; }
    // Why the disk is not mounted, for the test's skip.
    const std::string& why_not() const { return why_not_; }
    const DiskKind& kind() const { return kind_; }
    // The mount point.
    const std::string& path() const { return mount_point_; }
    // The unit of room: what the file system allocates a file's bytes in.
    std::size_t block_bytes() const { return block_bytes_; }

    // A new empty directory `name` on the disk, an earlier one of that name
    // and everything in it removed first.
    std::string fresh_dir(const std::string& name) const;

    // Fills the disk, or gives room back, until exactly `blocks` blocks are
    // left that a new file can take (root's room: the reserved blocks of
    // ext2 and ext4 are root's too). False where the file system would not
    // settle there (the test fails then: the room is not what it says).
    // Exact on ext2, a tmpfs and an ext4 with `exact_count` that allocates
    // at the write (nodelalloc) and has no journal; an ext4 with delayed
    // allocation and a journal can give a block more under load (its
    // writeback and commits decide when blocks count).
    // `all`: every block that the test's own files leave.
    static constexpr std::size_t all = SIZE_MAX;
    bool leave_free(std::size_t blocks);
    // Gives back at least `blocks` blocks, for the test's own files.
    void give_back(std::size_t blocks);
    // The blocks a new file can take now.
    std::size_t free_blocks() const;
    // The blocks that the file at `path` holds past its end (room reserved
    // and not given back); SIZE_MAX where its map cannot be read.
    std::size_t blocks_past_end(const std::string& path) const;
    // The loop device under the disk ("" for a tmpfs), and its image.
    const std::string& device() const { return device_; }
    std::string image() const { return scratch_.file("disk.img"); }

    // A copy of the disk as it stands now, for DiskCopy (ext2 and ext4;
    // a tmpfs has no image): two runs that are compared each meet the same
    // disk, block for block, wherever its free blocks lie.
    bool take_snapshot();

private:
    friend class DiskCopy;
    std::size_t raw_free_blocks() const;
    bool resize_filler(const std::string& name, long long change_blocks);
    void settle() const;

    DiskKind kind_;
    ScratchDir scratch_;
    std::string mount_point_;
    std::string why_not_;
    bool mounted_ = false;
    std::size_t block_bytes_ = 4096;
    std::string device_;
    bool filled_ = false;    // the fillers took the disk once
    std::size_t floor_ = 0;  // the free blocks the file system reports when nothing more fits
    std::size_t small_pads_ = 0;  // the small pad files .pad1, .pad2, ... made so far
};

// The snapshot of a disk mounted for one run, at the same path each time.
class DiskCopy {
public:
    explicit DiskCopy(const LoopDisk& disk);
    DiskCopy(const DiskCopy&) = delete;
    DiskCopy& operator=(const DiskCopy&) = delete;
    ~DiskCopy();

    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    const std::string& path() const { return mount_point_; }

private:
    std::string mount_point_;
    std::string why_not_;
    bool mounted_ = false;
};

}  // namespace testing_support
