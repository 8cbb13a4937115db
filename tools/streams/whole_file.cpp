#include "tools/streams/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace table_maker {
namespace {

std::string system_error(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

// The one write loop; errno is its error where it fails.
bool write_all(int fd, const void* data, std::size_t count) {
    const rt::WriteResult result = rt::write_fully(fd, data, count);
    errno = result.error;
    return result.error == 0;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The temporary file while it exists, for a signal that ends the maker: its
// handler removes it, so no half file is left next to the old one.
char temp_path[4096] = {};
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};
static_assert(std::size(ending_signals) == WholeFile::ending_signal_count);

extern "C" void remove_temp_and_end(int signal_number) {
    // In a handler only calls that are safe there, made straight to the
    // system: the seam's table is a test's to change, and a handler may run
    // while it is changed.
    if (temp_path[0] != '\0') ::unlink(temp_path);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Where -o really writes: a symbolic link is followed to its target (which
// need not exist yet).
std::string followed(const std::string& path) {
    std::string at = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (rt::sys.lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = rt::sys.readlink(at.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return at;
        const std::string link(target.data(), static_cast<std::size_t>(n));
        at = link.starts_with('/') ? link : directory_of(at) + "/" + link;
    }
    return at;
}

// A file of a name no one else has, in `directory`, created with `mode`
// (less the umask): its descriptor and name, or -1 with errno set. O_EXCL
// makes it safe whatever the name: an open never takes a file or a link
// that someone put there, it tries the next name. The names need only
// differ, so the clock makes them (the kernel answers it without a
// system call).
std::pair<int, std::string> create_unique(const std::string& directory, mode_t mode) {
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    auto seed = static_cast<std::uint64_t>(rt::monotonic_ns());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // splitmix64: every attempt a name far from the one before.
        seed += 0x9E3779B97F4A7C15u;
        std::uint64_t bits = seed;
        bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9u;
        bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
        bits ^= bits >> 31;
        std::string name = directory + "/.zoprant-mktable.";
        for (int i = 0; i < 6; ++i, bits /= sizeof letters - 1) name += letters[bits % (sizeof letters - 1)];
        const int fd = rt::retry_eintr(
            [&] { return rt::sys.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); });
        if (fd >= 0) return {fd, name};
        if (errno != EEXIST) break;
    }
    return {-1, {}};
}

}  // namespace

WholeFile::~WholeFile() {
    if (fd_ >= 0 && place_ != Place::standard_output) rt::sys.close(fd_);
    if (!temp_.empty()) {
        rt::sys.unlink(temp_.c_str());
        for (std::size_t i = 0; i < std::size(ending_signals); ++i) sigaction(ending_signals[i], &before_[i], nullptr);
        temp_path[0] = '\0';
    }
}

std::string WholeFile::fail(std::string error) {
    if (fd_ >= 0 && place_ != Place::standard_output) rt::sys.close(fd_);
    fd_ = -1;
    place_ = Place::none;
    return error;
}

std::string WholeFile::open(const std::string& path, std::string_view what) {
    if (path == "-") {
        place_ = Place::standard_output;
        fd_ = STDOUT_FILENO;
        path_ = "-";
        return {};
    }
    path_ = followed(path);
    struct stat st {};
    const bool exists = rt::sys.stat(path_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return system_error("cannot reach", path_);
    if (exists && S_ISCHR(st.st_mode)) {
        fd_ = rt::retry_eintr([&] { return rt::sys.open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0); });
        if (fd_ < 0) return system_error("cannot open", path_);
        place_ = Place::device;
        return {};
    }
    if (exists && S_ISDIR(st.st_mode)) return "'" + path_ + "' is a directory";
    // A FIFO would hold the maker until something reads it, and a block
    // device is a disk: neither is a place for a file ('-o -' writes to
    // standard output).
    if (exists && !S_ISREG(st.st_mode))
        return "'" + path_ + "' is no file for a " + std::string(what) +
               " (a FIFO, socket or block device); use -o - for a stream";

    const auto [made_fd, temp] = create_unique(directory_of(path_), exists ? 0600 : 0666);
    if (made_fd < 0) return system_error("cannot create a file in", directory_of(path_));
    fd_ = made_fd;
    place_ = Place::replacement;
    temp_ = temp;
    temp_.copy(temp_path, sizeof temp_path - 1);
    temp_path[std::min(temp_.size(), sizeof temp_path - 1)] = '\0';
    struct sigaction action {};
    action.sa_handler = remove_temp_and_end;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        sigaction(ending_signals[i], nullptr, &before_[i]);
        if (before_[i].sa_handler != SIG_IGN) sigaction(ending_signals[i], &action, nullptr);
    }
    if (exists) {
        // The owner too, where this user may give it (root replacing another's
        // file); otherwise the new one is this user's.
        rt::sys.fchown(fd_, st.st_uid, st.st_gid);
        if (rt::sys.fchmod(fd_, st.st_mode & 07777) != 0) return fail(system_error("cannot write", temp_));
    }
    return {};
}

std::string WholeFile::write(const void* data, std::size_t bytes) {
    if (place_ == Place::none) return "nothing to write to";
    if (write_all(fd_, data, bytes)) return {};
    return fail(system_error("cannot write", place_ == Place::replacement ? temp_ : path_));
}

std::string WholeFile::commit() {
    const Place place = std::exchange(place_, Place::none);
    const int fd = std::exchange(fd_, -1);
    if (place == Place::none) return "nothing to write to";
    if (place == Place::standard_output) return {};
    if (place == Place::device) return rt::sys.close(fd) == 0 ? std::string() : system_error("cannot write", path_);
    const bool synced = rt::retry_eintr([&] { return rt::sys.fsync(fd); }) == 0;
    std::string error = synced ? std::string() : system_error("cannot write", temp_);
    // A close that fails (EINTR included) has closed all the same: it is not
    // made again, and the file it cannot vouch for is refused.
    if (rt::sys.close(fd) != 0 && error.empty()) error = system_error("cannot write", temp_);
    if (error.empty() && rt::sys.rename(temp_.c_str(), path_.c_str()) != 0) error = system_error("cannot replace", path_);
    if (error.empty()) {
        for (std::size_t i = 0; i < std::size(ending_signals); ++i) sigaction(ending_signals[i], &before_[i], nullptr);
        temp_path[0] = '\0';
        temp_.clear();
    }
    return error;
}

}  // namespace table_maker
