#include "rt/base/memory_reserve.hpp"

#include <cstdlib>
#include <new>

namespace rt {
namespace {

// Enough for an end: its exception, its notice, the closing of the channels.
constexpr std::size_t reserve_bytes = 32 * 1024;

// Process-wide: the allocator's failure handler must reach it.
void* reserve = nullptr;

// Called by operator new where an allocation fails: the reserve goes back
// and the allocation is tried again; where that fails too, it throws.
void on_no_memory() {
    std::set_new_handler(nullptr);
    release_memory_reserve();
}

}  // namespace

bool hold_memory_reserve() {
    if (reserve != nullptr) return true;
    reserve = std::malloc(reserve_bytes);
    if (reserve == nullptr) return false;
    std::set_new_handler(on_no_memory);
    return true;
}

void release_memory_reserve() {
    std::free(reserve);
    reserve = nullptr;
}

}  // namespace rt
