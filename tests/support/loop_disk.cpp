#include "loop_disk.hpp"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace testing_support {
namespace {

const char* name_of(FileSystem fs) {
    switch (fs) {
    case FileSystem::ext4: return "ext4";
    case FileSystem::ext2: return "ext2";
    case FileSystem::tmpfs: return "tmpfs";
    }
    return "?";
}

// The test process's mounts in a namespace of its own, private, so that
// none of them is seen outside and none outlives the process. Once.
void make_mounts_private() {
    static const bool made = [] {
        return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    (void)made;  // without it the disk is unmounted by its destructor alone
}

// Runs `argv` with its output in `log`; true when it exits with 0.
bool run_quietly(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string first_line(const std::string& path) {
    std::string text;
    try {
        text = read_file(path);
    } catch (...) {
        return {};
    }
    return text.substr(0, text.find('\n'));
}

// Attaches `image` to a free loop device that detaches by itself when its
// last user (the mount) lets it go. Returns the open device, or -1 with
// `why` set.
int attach_loop(const std::string& image, const std::string& scratch, std::string& device, std::string& why) {
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        why = std::string("no loop devices here (/dev/loop-control: ") + std::strerror(errno) + ")";
        return -1;
    }
    const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
    int dev = -1;
    for (int attempt = 0; attempt < 50 && dev < 0 && backing >= 0; ++attempt) {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            why = std::string("no free loop device: ") + std::strerror(errno);
            break;
        }
        device = "/dev/loop" + std::to_string(number);
        int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // A /dev without the new device's node: one of our own.
            device = scratch + "/loop" + std::to_string(number);
            if (mknod(device.c_str(), S_IFBLK | 0600, makedev(7, static_cast<unsigned>(number))) == 0)
                fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
        }
        if (fd < 0) {
            why = "cannot open " + device + ": " + std::strerror(errno);
            break;
        }
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
            dev = fd;
        } else {
            const int e = errno;
            close(fd);
            // Another test took the same free device first: the next one.
            if (e != EBUSY) {
                why = std::string("cannot attach a loop device: ") + std::strerror(e);
                break;
            }
        }
    }
    if (backing >= 0) close(backing);
    close(control);
    return dev;
}

// Mounts the image at `mount_point` through a loop device that detaches
// by itself when the mount goes; false with `why` set.
bool mount_image(const std::string& image, const std::string& mount_point, const DiskKind& kind,
                 const std::string& scratch, std::string& device, std::string& why) {
    const int dev = attach_loop(image, scratch, device, why);
    if (dev < 0) return false;
    const bool mounted = mount(device.c_str(), mount_point.c_str(), name_of(kind.file_system), 0,
                               kind.mount_options.empty() ? nullptr : kind.mount_options.c_str()) == 0;
    if (!mounted) why = "mounting " + describe(kind) + " is refused here: " + std::strerror(errno);
    // The mount holds the device now; without one it detaches here.
    close(dev);
    if (!mounted) device.clear();
    return mounted;
}

void unmount(const std::string& mount_point) {
    if (umount2(mount_point.c_str(), 0) != 0) umount2(mount_point.c_str(), MNT_DETACH);
}

bool copy_file(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool whole = in >= 0 && out >= 0;
    struct stat st {};
    if (whole) whole = fstat(in, &st) == 0;
    for (off_t left = st.st_size; whole && left > 0;) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
        whole = n > 0;
        left -= n;
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return whole;
}

// ext4 with `exact_count`: no locality-group preallocation, whose blocks
// depend on the processor a write ran on. A tunable of this file system
// alone, gone with it.
void settle_allocation(const DiskKind& kind, const std::string& device) {
    if (!kind.exact_count || kind.file_system != FileSystem::ext4 || device.empty()) return;
    write_file("/sys/fs/ext4/" + device.substr(device.rfind('/') + 1) + "/mb_stream_req", "0\n");
}

}  // namespace

std::string describe(const DiskKind& kind) {
    std::string text = name_of(kind.file_system);
    if (kind.file_system != FileSystem::tmpfs) text += ", " + std::to_string(kind.block_bytes / 1024) + " KiB blocks";
    if (kind.reserved_percent > 0) text += ", " + std::to_string(kind.reserved_percent) + " % reserved";
    if (kind.file_system == FileSystem::ext4 && !kind.journal) text += ", no journal";
    if (!kind.mount_options.empty()) text += ", " + kind.mount_options;
    return text + ", " + std::to_string(kind.size_bytes >> 20) + " MiB";
}

LoopDisk::LoopDisk(const DiskKind& kind) : kind_(kind), mount_point_(scratch_.file("mnt")) {
    mkdir(mount_point_.c_str(), 0755);
    make_mounts_private();
    if (kind.file_system == FileSystem::tmpfs) {
        std::string options = "size=" + std::to_string(kind.size_bytes);
        if (!kind.mount_options.empty()) options += "," + kind.mount_options;
        mounted_ = mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) why_not_ = std::string("mounting a tmpfs is refused here: ") + std::strerror(errno);
    } else {
        const std::string image = scratch_.file("disk.img");
        const std::string log = scratch_.file("mkfs.log");
        const int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool sized = fd >= 0 && ftruncate(fd, static_cast<off_t>(kind.size_bytes)) == 0;
        if (fd >= 0) close(fd);
        // Where the PATH of the tests lacks the system's programs, in their places.
        std::string mkfs = std::string("mkfs.") + name_of(kind.file_system);
        for (const char* dir : {"/usr/sbin/", "/sbin/"})
            if (access((dir + mkfs).c_str(), X_OK) == 0) {
                mkfs = dir + mkfs;
                break;
            }
        if (!sized) {
            why_not_ = "cannot make the image of the disk";
        } else if (!run_quietly({mkfs, "-q", "-F", "-E", "nodiscard", "-O",
                                 kind.file_system == FileSystem::ext4 && kind.journal ? "has_journal" : "^has_journal",
                                 "-b", std::to_string(kind.block_bytes), "-m", std::to_string(kind.reserved_percent),
                                 image},
                                log)) {
            why_not_ = mkfs + " failed or is not installed (" + first_line(log) + ")";
        } else {
            mounted_ = mount_image(image, mount_point_, kind, scratch_.path(), device_, why_not_);
        }
    }
    if (!mounted_) return;
    settle_allocation(kind, device_);
    struct statvfs vfs {};
    if (statvfs(mount_point_.c_str(), &vfs) == 0 && vfs.f_frsize > 0) block_bytes_ = vfs.f_frsize;
    // Nothing but the test's own files on it.
    std::error_code ignored;
    std::filesystem::remove_all(mount_point_ + "/lost+found", ignored);
}

LoopDisk::~LoopDisk() {
    if (mounted_) unmount(mount_point_);
}

bool LoopDisk::take_snapshot() {
    if (!mounted_ || kind_.file_system == FileSystem::tmpfs) return false;
    // Frozen, the image is a whole file system as it stands.
    const int fd = open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ioctl(fd, FIFREEZE, 0) != 0) {
        if (fd >= 0) close(fd);
        return false;
    }
    const bool copied = copy_file(image(), scratch_.file("snapshot.img"));
    ioctl(fd, FITHAW, 0);
    close(fd);
    return copied;
}

DiskCopy::DiskCopy(const LoopDisk& disk) : mount_point_(disk.scratch_.file("copy")) {
    const std::string image = disk.scratch_.file("copy.img");
    mkdir(mount_point_.c_str(), 0755);
    std::string device;
    mounted_ = copy_file(disk.scratch_.file("snapshot.img"), image) &&
               mount_image(image, mount_point_, disk.kind_, disk.scratch_.path(), device, why_not_);
    if (mounted_) settle_allocation(disk.kind_, device);
}

DiskCopy::~DiskCopy() {
    if (mounted_) unmount(mount_point_);
}

std::string LoopDisk::fresh_dir(const std::string& name) const {
    const std::string dir = mount_point_ + "/" + name;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);  // removes links, never follows them
    mkdir(dir.c_str(), 0755);
    return dir;
}

void LoopDisk::settle() const {
    // Delayed allocation and blocks freed in the running transaction count
    // only once they are written and committed.
    const int fd = open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    syncfs(fd);
    close(fd);
}

std::size_t LoopDisk::raw_free_blocks() const {
    struct statvfs vfs {};
    if (statvfs(mount_point_.c_str(), &vfs) != 0) return 0;
    return static_cast<std::size_t>(vfs.f_bfree * vfs.f_frsize / block_bytes_);
}

std::size_t LoopDisk::free_blocks() const {
    settle();
    const std::size_t raw = raw_free_blocks();
    return raw > floor_ ? raw - floor_ : 0;
}

std::size_t LoopDisk::blocks_past_end(const std::string& path) const {
    // The file's extents as the file system maps them (written, unwritten
    // and delayed alike); st_blocks would count the blocks that list the
    // extents of a file in many pieces too.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SIZE_MAX;
    struct stat st {};
    fstat(fd, &st);
    const auto block = static_cast<std::uint64_t>(block_bytes_);
    const std::uint64_t end = (static_cast<std::uint64_t>(st.st_size) + block - 1) / block * block;
    constexpr unsigned per_call = 64;
    std::vector<char> buffer(sizeof(fiemap) + per_call * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    std::uint64_t past = 0;
    std::uint64_t from = 0;
    for (bool last = false; !last;) {
        std::fill(buffer.begin(), buffer.end(), '\0');
        map->fm_start = from;
        map->fm_length = FIEMAP_MAX_OFFSET - from;
        map->fm_extent_count = per_call;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            close(fd);
            return SIZE_MAX;
        }
        if (map->fm_mapped_extents == 0) break;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            const std::uint64_t e_end = e.fe_logical + e.fe_length;
            if (e_end > end) past += e_end - std::max<std::uint64_t>(e.fe_logical, end);
            from = e_end;
            last = last || (e.fe_flags & FIEMAP_EXTENT_LAST) != 0;
        }
    }
    close(fd);
    return static_cast<std::size_t>((past + block - 1) / block);
}

// Grows the filler file `name` by `change_blocks` blocks (false where the
// disk is full before), or cuts it by as many.
bool LoopDisk::resize_filler(const std::string& name, long long change_blocks) {
    const std::string path = mount_point_ + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {};
    fstat(fd, &st);
    const auto block = static_cast<off_t>(block_bytes_);
    const off_t size = st.st_size / block * block;
    bool room = true;
    if (change_blocks < 0) {
        ftruncate(fd, std::max<off_t>(0, size + change_blocks * block));
    } else {
        static const std::vector<char> zeros(1u << 20, '\0');
        off_t at = size;
        const off_t end = size + change_blocks * block;
        // Large writes while they go in; then block by block, as a disk
        // that is nearly full refuses a large write whole where its blocks
        // would still go in one at a time.
        bool large = true;
        while (at < end) {
            const off_t most = large ? static_cast<off_t>(zeros.size()) : block;
            const auto chunk = static_cast<std::size_t>(std::min<off_t>(end - at, most));
            const ssize_t n = pwrite(fd, zeros.data(), chunk, at);
            if (n > 0) {
                at += n;
            } else if (large) {
                large = false;
            } else {
                room = false;
                break;
            }
        }
        // A whole number of blocks: a part block would hold one all the same.
        ftruncate(fd, at / block * block);
    }
    fsync(fd);
    close(fd);
    return room;
}

void LoopDisk::give_back(std::size_t blocks) {
    if (!mounted_ || !filled_) return;
    struct stat pad {};
    const bool from_pad = stat((mount_point_ + "/.pad").c_str(), &pad) == 0 &&
                          pad.st_size >= static_cast<off_t>(blocks * block_bytes_);
    resize_filler(from_pad ? ".pad" : ".filler", -static_cast<long long>(blocks));
}

bool LoopDisk::leave_free(std::size_t blocks) {
    if (!mounted_) return false;
    if (!filled_) {
        filled_ = true;
        // Full first, in large writes and then block by block: what the
        // file system reports free then is room no file can take.
        resize_filler(".filler", static_cast<long long>(raw_free_blocks()));
        for (int round = 0; round < 3; ++round) {
            while (resize_filler(".filler", 1)) {
            }
            settle();
        }
        floor_ = raw_free_blocks();
    }
    if (blocks == all) {
        unlink((mount_point_ + "/.filler").c_str());
        unlink((mount_point_ + "/.pad").c_str());
        for (; small_pads_ > 0; --small_pads_) unlink((mount_point_ + "/.pad" + std::to_string(small_pads_)).c_str());
        return true;
    }
    const auto wanted = static_cast<long long>(blocks);
    int stalls = 0;
    for (int round = 0; round < 100; ++round) {
        settle();
        const auto free = static_cast<long long>(raw_free_blocks()) - static_cast<long long>(floor_);
        if (free == wanted) return true;
        struct stat pad {};
        const long long pad_blocks = stat((mount_point_ + "/.pad").c_str(), &pad) == 0
                                         ? static_cast<long long>(pad.st_size / static_cast<off_t>(block_bytes_))
                                         : 0;
        if (free > wanted) {
            // The pad takes the difference; where the disk is full before,
            // what it reported free was not all to be had. A few blocks go
            // into a small file of their own: its blocks need no block that
            // lists them (the pad's next block may, on ext2, and it would
            // take two blocks, then give two back, and never settle).
            const long long over = free - wanted;
            const std::string pad_name = over <= 8 ? ".pad" + std::to_string(++small_pads_) : ".pad";
            if (!resize_filler(pad_name, over) && ++stalls >= 3) {
                // Full before, after the blocks freed meanwhile were
                // committed: what was reported free was never to be had.
                floor_ = raw_free_blocks();
                stalls = 0;
            }
        } else if (pad_blocks >= wanted - free + 16) {
            resize_filler(".pad", free - wanted);
        } else {
            // Room from the large filler, more than asked, so that the pad
            // stays large enough to take a block more or less exactly
            // (ext2's indirect blocks come with its first blocks).
            resize_filler(".filler", -(wanted - free + 64));
        }
    }
    return false;
}

}  // namespace testing_support
