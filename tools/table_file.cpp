#include "table_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include "rt/sys/sys.hpp"
#include "rt/sys/write_fully.hpp"

namespace mktable {
namespace {

std::string system_error(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

// The run-time layer's one write loop, through its seam.
bool write_all(int fd, const unsigned char* data, std::size_t count) {
    const rt::WriteResult result = rt::write_fully(fd, data, count);
    errno = result.error;
    return result.error == 0;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

namespace {

// The temporary file while it exists, for a signal that ends the maker: its
// handler removes it, so no half table is left next to the old one.
char temp_path[4096] = {};
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

extern "C" void remove_temp_and_end(int signal_number) {
    if (temp_path[0] != '\0') ::unlink(temp_path);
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
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return at;
        const std::string link(target.data(), static_cast<std::size_t>(n));
        at = link.starts_with('/') ? link : directory_of(at) + "/" + link;
    }
    return at;
}

// A device (such as /dev/null) takes the table in place.
std::string write_in_place(const Table& table, const std::string& path) {
    const int fd = rt::sys.open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return system_error("cannot open", path);
    const bool ok = write_all(fd, table.data(), table.size());
    std::string error = ok ? std::string() : system_error("cannot write", path);
    if (rt::sys.close(fd) != 0 && ok) error = system_error("cannot write", path);
    return error;
}

// A new or a regular file: a temporary file in the same directory, then a
// rename, so the old table is replaced whole or stays as it was. The new
// one keeps the old one's permissions.
std::string replace_atomically(const Table& table, const std::string& path, const struct stat* old) {
    std::string temp = directory_of(path) + "/.zoprant-mktable.XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return system_error("cannot create a file in", directory_of(path));
    temp = name.data();
    const TempFileGuard guard(temp);
    mode_t mode = 0;
    if (old != nullptr) {
        mode = old->st_mode & 07777;
        // The owner too, where this user may give it (root replacing another's
        // table); otherwise the new table is this user's.
        if (fchown(fd, old->st_uid, old->st_gid) != 0) errno = 0;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = fchmod(fd, mode) == 0 && write_all(fd, table.data(), table.size()) && fsync(fd) == 0;
    std::string error = ok ? std::string() : system_error("cannot write", temp);
    if (rt::sys.close(fd) != 0 && ok) {
        ok = false;
        error = system_error("cannot write", temp);
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = system_error("cannot replace", path);
    }
    if (!ok) ::unlink(temp.c_str());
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
    if (::stat(target.c_str(), &st) != 0) {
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

std::string read_table(const std::string& path, Table& table) {
    table.fill(0);
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO : rt::sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return system_error("cannot open", path);
    std::size_t got = 0;
    while (got < table.size()) {
        const ssize_t n = rt::sys.read(fd, table.data() + got, table.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string error = system_error("cannot read", path);
            if (!from_stdin) rt::sys.close(fd);
            return error;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (!from_stdin) rt::sys.close(fd);
    return {};
}

void dump_table(const Table& table, std::ostream& out) {
    int mapped = 0;
    int unmapped = 0;
    for (unsigned lead = first_lead; lead <= last_lead; ++lead) {
        for (unsigned second = first_second; second <= last_second; ++second) {
            const unsigned byte = table[table::offset(lead, second)];
            if (byte == 0) {
                ++unmapped;
                continue;
            }
            ++mapped;
            const char bytes[] = {static_cast<char>(lead), static_cast<char>(second)};
            const auto decoded = rt::utf8::decode({bytes, sizeof bytes});
            char line[64];
            std::snprintf(line, sizeof line, "%02X %02X  U+%04X  %c%c  %02X\n", lead, second,
                          decoded ? static_cast<unsigned>(decoded->c) : 0u, bytes[0], bytes[1], byte);
            out << line;
        }
    }
    out << mapped << " mapped, " << unmapped << " unmapped two-byte characters\n";
}

}  // namespace mktable
