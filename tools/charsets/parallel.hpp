// Independent pieces of work run on a few threads while the caller does
// something else: the maker builds the tables of many charsets (each a few
// thousand iconv calls) while it reads the text it checks.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace table_maker {

// Runs work(0) to work(count - 1), each exactly once, on threads of its own
// from construction on; wait() returns when all have run. Where no thread
// can be started, wait() runs what is left on the caller's thread. Each
// piece must touch only its own results.
class Parallel {
public:
    Parallel(std::size_t count, std::function<void(std::size_t)> work);
    Parallel(const Parallel&) = delete;
    Parallel& operator=(const Parallel&) = delete;
    ~Parallel();

    void wait();

private:
    void drain();

    std::size_t count_;
    std::function<void(std::size_t)> work_;
    std::atomic<std::size_t> next_{0};
    std::vector<std::thread> threads_;
};

}  // namespace table_maker
