// Switches the gathering of output on or off for one scope: the unbatched
// tool, one write per console byte and per write-out, is what the gathered
// one is compared against.
#pragma once

#include "rt/output/hand_over.hpp"

namespace testing_support {

class Gathering {
public:
    explicit Gathering(bool on) : before_(rt::gathering_on()) { rt::set_gathering(on); }
    Gathering(const Gathering&) = delete;
    Gathering& operator=(const Gathering&) = delete;
    ~Gathering() { rt::set_gathering(before_); }

private:
    bool before_;
};

}  // namespace testing_support
