/*
 * Moves whole tables between memory and a file or standard stream, and words the complaints about
 * files of another length. Writing passes the bytes through WholeFile in a fixed order of open,
 * write and commit, stopping at the first error. Reading fills a TableFile with the bytes and what
 * is known of the length, from which the two message functions later build their text. Errors
 * travel as strings, empty meaning success.
 */
#include "tools/tables/table_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "rt/sys/sys.hpp"
#include "table/shipped.hpp"
#include "tools/streams/whole_file.hpp"

namespace table_maker {
namespace {

std::string system_error(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

}  // namespace

std::string write_table(const Table& table, const std::string& path) {
    WholeFile file;
    std::string error = file.open(path, "table");
    if (error.empty()) error = file.write(table.data(), table.size());
    if (error.empty()) error = file.commit();
    return error;
}

std::string read_table(const std::string& path, TableFile& file) {
    // Starts from zeros, so whatever a short file leaves unread stays 0 and nothing survives from
    // an earlier read.
    file = TableFile{};
    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO
                              : rt::retry_eintr([&] { return rt::sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); });
    if (fd < 0) return system_error("cannot open", path);
    // One byte past a table tells a longer file from a whole table.
    unsigned char past = 0;
    std::size_t got = 0;
    std::string error;
    // With a 65,535-byte table, a file of that length needs one more read, which returns 0 and
    // leaves `got` at 65,535. A longer one yields a byte into `past`, and `got` ends at 65,536.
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
    // The count stops at 65,536, so a regular file's own size replaces it: 70,000 bytes are
    // reported as 70,000, also when redirected to standard input.
    if (error.empty() && rt::sys.fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        file.bytes = static_cast<std::uint64_t>(st.st_size);
    } else if (got > file.table.size()) {
        file.known_length = false;
    }
    if (!from_stdin) rt::sys.close(fd);
    return error;
}

namespace {

std::string named(const std::string& path) { return path == "-" ? std::string("standard input") : "'" + path + "'"; }

}  // namespace

std::string longer_than_a_table(const std::string& path, const TableFile& file) {
    const std::string length = file.known_length ? table::wrong_length(file.bytes) : "more than 65,535 bytes long";
    return named(path) + " is " + length + ": zoprant reads its first 65,535 bytes as the table and never the rest";
}

std::string not_a_table(const std::string& path, const TableFile& file) {
    const std::string length = file.known_length ? table::wrong_length(file.bytes) : "more than 65,535 bytes long";
    return named(path) + " is " + length +
           ": no conversion table. A table holds, for each pair of a lead byte L (194 to 255) "
           "and a byte S, the byte that replaces it at offset L x 256 + S - 1; zoprant reads 0 past the end of a "
           "shorter file (make one with zoprant-mktable CHARSET)";
}

}  // namespace table_maker
