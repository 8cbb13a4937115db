// Small real file systems for one scope, to fill a disk for real. Each is
// `mounted()` only where mounting is allowed (root, or the privilege); a
// test that finds it not mounted says so and skips.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// A tmpfs of `size_bytes` (rounded up to whole pages by the kernel) on a
// fresh directory.
class TmpfsMount {
public:
    TmpfsMount(const std::string& dir, std::size_t size_bytes);
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    ~TmpfsMount();
    bool mounted() const { return mounted_; }
    bool remount_read_only();

private:
    std::string dir_;
    bool mounted_ = false;
};

// An overlay on the fresh directory `dir` whose upper layer (and its work
// directory) are the directories `upper` and `work`, made here, and whose
// lower layer is the directory `lower`: its files get a device number of
// their own while they take room from the file system of `upper`.
class OverlayMount {
public:
    OverlayMount(const std::string& dir, const std::string& lower, const std::string& upper, const std::string& work);
    OverlayMount(const OverlayMount&) = delete;
    OverlayMount& operator=(const OverlayMount&) = delete;
    ~OverlayMount();
    bool mounted() const { return mounted_; }

private:
    std::string dir_;
    bool mounted_ = false;
};

}  // namespace testing_support
