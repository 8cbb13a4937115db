#include "table_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"
#include "table/shipped.hpp"

namespace mktable {
namespace {

std::string system_error(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

// The one write loop; errno is its error where it fails.
bool write_all(int fd, const unsigned char* data, std::size_t count) {
    const rt::WriteResult result = rt::write_fully(fd, data, count);
    errno = result.error;
    return result.error == 0;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The temporary file while it exists, for a signal that ends the maker: its
// handler removes it, so no half table is left next to the old one.
char temp_path[4096] = {};
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

extern "C" void remove_temp_and_end(int signal_number) {
    if (temp_path[0] != '\0') rt::sys.unlink(temp_path);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

class TempFileGuard {
public:
    explicit TempFileGuard(const std::string& path) {
        path.copy(temp_path, sizeof temp_path - 1);
        temp_path[std::min(path.size(), sizeof temp_path - 1)] = '\0';
        struct sigaction action {};
        action.sa_handler = remove_temp_and_end;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
            sigaction(ending_signals[i], nullptr, &before_[i]);
            if (before_[i].sa_handler != SIG_IGN) sigaction(ending_signals[i], &action, nullptr);
        }
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard() {
        for (std::size_t i = 0; i < std::size(ending_signals); ++i) sigaction(ending_signals[i], &before_[i], nullptr);
        temp_path[0] = '\0';
    }

private:
    struct sigaction before_[std::size(ending_signals)] {};
};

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

// A device (such as /dev/null) takes the table in place.
std::string write_in_place(const Table& table, const std::string& path) {
    const int fd = rt::retry_eintr([&] { return rt::sys.open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0); });
    if (fd < 0) return system_error("cannot open", path);
    const bool ok = write_all(fd, table.data(), table.size());
    std::string error = ok ? std::string() : system_error("cannot write", path);
    if (rt::sys.close(fd) != 0 && ok) error = system_error("cannot write", path);
    return error;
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

// A new or a regular file: a temporary file in the same directory, then a
// rename, so the old table is replaced whole or stays as it was. The new
// one keeps the old one's permissions.
std::string replace_atomically(const Table& table, const std::string& path, const struct stat* old) {
    const auto [made_fd, temp] = create_unique(directory_of(path), old != nullptr ? 0600 : 0666);
    const int fd = made_fd;  // a lambda below takes it, as no structured binding may be
    if (fd < 0) return system_error("cannot create a file in", directory_of(path));
    const TempFileGuard guard(temp);
    bool ok = true;
    if (old != nullptr) {
        // The owner too, where this user may give it (root replacing another's
        // table); otherwise the new table is this user's.
        rt::sys.fchown(fd, old->st_uid, old->st_gid);
        ok = rt::sys.fchmod(fd, old->st_mode & 07777) == 0;
    }
    ok = ok && write_all(fd, table.data(), table.size()) && rt::retry_eintr([&] { return rt::sys.fsync(fd); }) == 0;
    std::string error = ok ? std::string() : system_error("cannot write", temp);
    if (rt::sys.close(fd) != 0 && ok) {
        ok = false;
        error = system_error("cannot write", temp);
    }
    if (ok && rt::sys.rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = system_error("cannot replace", path);
    }
    if (!ok) rt::sys.unlink(temp.c_str());
    return error;
}

}  // namespace

std::string write_table(const Table& table, const std::string& path) {
    if (path == "-") {
        if (!write_all(STDOUT_FILENO, table.data(), table.size())) return system_error("cannot write", "-");
        return {};
    }
    const std::string target = followed(path);
    struct stat st {};
    if (rt::sys.stat(target.c_str(), &st) != 0) {
        if (errno != ENOENT) return system_error("cannot reach", target);
        return replace_atomically(table, target, nullptr);
    }
    if (S_ISREG(st.st_mode)) return replace_atomically(table, target, &st);
    if (S_ISCHR(st.st_mode)) return write_in_place(table, target);
    if (S_ISDIR(st.st_mode)) return "'" + target + "' is a directory";
    // A FIFO would hold the maker until something reads it, and a block
    // device is a disk: neither is a place for a table ('-o -' writes to
    // standard output).
    return "'" + target + "' is no file for a table (a FIFO, socket or block device); use -o - for a stream";
}

std::string read_table(const std::string& path, TableFile& file) {
    file = TableFile{};
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO
                              : rt::retry_eintr([&] { return rt::sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); });
    if (fd < 0) return system_error("cannot open", path);
    // One byte past a table tells a longer file from a whole table.
    unsigned char past = 0;
    std::size_t got = 0;
    std::string error;
    while (got <= file.table.size()) {
        unsigned char* at = got < file.table.size() ? file.table.data() + got : &past;
        const std::size_t wanted = got < file.table.size() ? file.table.size() - got : 1;
        const ssize_t n = rt::retry_eintr([&] { return rt::sys.read(fd, at, wanted); });
        if (n < 0) error = system_error("cannot read", path);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    file.bytes = got;
    struct stat st {};
    if (error.empty() && rt::sys.fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        file.bytes = static_cast<std::uint64_t>(st.st_size);
    } else if (got > file.table.size()) {
        file.known_length = false;
    }
    if (!from_stdin) rt::sys.close(fd);
    return error;
}

std::string not_a_table(const std::string& path, const TableFile& file) {
    const std::string length = file.known_length ? table::wrong_length(file.bytes) : "more than 65,535 bytes long";
    return (path == "-" ? std::string("standard input") : "'" + path + "'") + " is " + length +
           ": no conversion table. A table holds, for each pair of a lead byte L (194 to 255) "
           "and a byte S, the byte that replaces it at offset L x 256 + S - 1; zoprant reads 0 past the end of a "
           "shorter file (make one with zoprant-mktable CHARSET)";
}

}  // namespace mktable
