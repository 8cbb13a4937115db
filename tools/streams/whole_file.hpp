// A file written whole or not at all: what the table maker writes with -o,
// a table or a copy of a text.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace table_maker {

// The place that `open` found for a path, and the one hand that writes it.
// A new or a regular file is replaced through a temporary file in the same
// directory and a rename, whole or not at all, keeping the old file's
// permissions (and owner, where this user may give it); the temporary file
// goes when the object goes uncommitted, and when a signal ends the maker.
// A symbolic link is followed to its target; a character device
// (/dev/null) is written in place; a FIFO, socket, block device or
// directory is refused. "-" writes to standard output.
// Every call returns an error text for the user, empty on success; after a
// failure the object only cleans up. One at a time: a signal's clean-up
// knows one temporary file.
class WholeFile {
public:
    WholeFile() = default;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    ~WholeFile();

    // `what` names the content in a refusal ("table", "copy").
    std::string open(const std::string& path, std::string_view what);
    std::string write(const void* data, std::size_t bytes);
    // Makes the file what was written: the rename of the temporary file,
    // the close of a device.
    std::string commit();

    // SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXFSZ remove the temporary file.
    static constexpr std::size_t ending_signal_count = 5;

private:
    enum class Place { none, standard_output, device, replacement };
    std::string fail(std::string error);

    Place place_ = Place::none;
    int fd_ = -1;
    std::string path_;  // where the bytes end up (a link followed)
    std::string temp_;  // the temporary file of a replacement
    struct sigaction before_[ending_signal_count] {};  // the dispositions of the ending signals before a replacement
};

}  // namespace table_maker
