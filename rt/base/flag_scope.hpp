// A flag set for the length of a scope: what a write-out or a hand-over
// uses to know that it is under way when a stop served inside its own
// write comes back to it.
#pragma once

#include <cassert>

namespace rt {

class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) {
        assert(!flag_ && "entered again from inside its own scope");
        flag_ = true;
    }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;
    ~FlagScope() { flag_ = false; }

private:
    bool& flag_;
};

}  // namespace rt
