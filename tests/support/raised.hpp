// The run-time error that an operation raises, or 0 when it raises none.
#pragma once

#include "rt/base/run_end.hpp"

namespace testing_support {

template <typename Operation>
int raised(Operation&& operation) {
    try {
        operation();
    } catch (const rt::RunEnd& end) {
        return end.stop_code;
    }
    return 0;
}

}  // namespace testing_support
