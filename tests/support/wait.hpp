// Waiting with a deadline, so that a test whose program went wrong fails
// instead of hanging.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Polls `done` every `step` until it holds or `seconds` have passed; true
// when it held.
inline bool wait_until(const std::function<bool()>& done, double seconds,
                       std::chrono::microseconds step = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace testing_support
