#include "tools/charsets/parallel.hpp"

#include <algorithm>
#include <system_error>

namespace table_maker {

Parallel::Parallel(std::size_t count, std::function<void(std::size_t)> work) : count_(count), work_(std::move(work)) {
    // A few threads are enough: iconv's modules load under one lock, and the
    // machine is shared.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = std::min({cores, std::size_t{8}, count_});
    try {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { drain(); });
    } catch (const std::system_error&) {
        // No more threads: the ones started and wait() share the rest.
    }
}

Parallel::~Parallel() { wait(); }

void Parallel::drain() {
    for (std::size_t i = next_++; i < count_; i = next_++) work_(i);
}

void Parallel::wait() {
    drain();
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
}

}  // namespace table_maker
