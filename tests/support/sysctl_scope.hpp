// A kernel setting (a file under /proc/sys) changed for one scope and put
// back on every path: when the scope ends, and when the test process dies
// however it dies (a crash, ctest's kill at its timeout), by a guardian
// process of its own that the kill of the test's process tree does not reach.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

class SysctlScope {
public:
    // Sets `path` (e.g. /proc/sys/dev/tty/legacy_tiocsti) to `value`.
    SysctlScope(const std::string& path, const std::string& value);
    SysctlScope(const SysctlScope&) = delete;
    SysctlScope& operator=(const SysctlScope&) = delete;
    // Puts the setting back and waits until it is back.
    ~SysctlScope();

    // False where the setting could not be changed; why_not() says why.
    bool set() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }

private:
    std::string path_;
    std::string before_;
    int hold_ = -1;  // its closing tells the guardian to put the setting back
    int done_ = -1;  // closed by the guardian once it has
    std::string why_not_;
};

}  // namespace testing_support
