#include "table_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

namespace mktable {
namespace {

std::string system_error(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

bool write_all(int fd, const unsigned char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string write_table(const Table& table, const std::string& path) {
    if (path == "-") {
        if (!write_all(STDOUT_FILENO, table.data(), table.size())) return system_error("cannot write", "-");
        return {};
    }
    std::string temp = directory_of(path) + "/.zoprant-mktable.XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return system_error("cannot create a file in", directory_of(path));
    temp = name.data();
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, table.data(), table.size()) && fsync(fd) == 0;
    std::string error = ok ? std::string() : system_error("cannot write", temp);
    if (::close(fd) != 0 && ok) {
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

std::string read_table(const std::string& path, Table& table) {
    table.fill(0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return system_error("cannot open", path);
    std::size_t got = 0;
    while (got < table.size()) {
        const ssize_t n = ::read(fd, table.data() + got, table.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string error = system_error("cannot read", path);
            ::close(fd);
            return error;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {};
}

void dump_table(const Table& table, std::ostream& out) {
    int mapped = 0;
    int unmapped = 0;
    for (unsigned lead = first_lead; lead <= last_lead; ++lead) {
        for (unsigned second = first_second; second <= last_second; ++second) {
            const unsigned byte = table[entry_offset(lead, second)];
            if (byte == 0) {
                ++unmapped;
                continue;
            }
            ++mapped;
            const unsigned code_point = ((lead & 0x1Fu) << 6) | (second & 0x3Fu);
            char line[64];
            std::snprintf(line, sizeof line, "%02X %02X  U+%04X  %c%c  %02X\n", lead, second, code_point,
                          static_cast<char>(lead), static_cast<char>(second), byte);
            out << line;
        }
    }
    out << mapped << " mapped, " << unmapped << " unmapped two-byte characters\n";
}

}  // namespace mktable
