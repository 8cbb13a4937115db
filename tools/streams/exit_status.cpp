/*
 * Turns an outcome into an exit status, with any message sent to standard error first, so that a
 * caller can report and return in one statement.
 */
#include "tools/streams/exit_status.hpp"

#include "tools/streams/seam_stream.hpp"

namespace table_maker {

int failure(const std::string& message) {
    standard_error() << "zoprant-mktable: " << message << "\n";
    return exit_failure;
}

int usage_error(const std::string& message) {
    standard_error() << "zoprant-mktable: " << message << "\nTry 'zoprant-mktable --help'.\n";
    return exit_usage;
}

int written(std::ostream& out) {
    out.flush();
    return out ? exit_ok : failure("cannot write standard output");
}

}  // namespace table_maker
