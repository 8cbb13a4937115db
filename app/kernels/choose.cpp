#include "app/kernels/kernel.hpp"

namespace app {
namespace {

bool has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool has_sse2() {
#if defined(__SSE2__)
    return true;
#else
    return false;
#endif
}

}  // namespace

ConvertSpan convert_span_for_this_machine() {
    static const ConvertSpan chosen = has_avx2() ? convert_span_avx2 : has_sse2() ? convert_span_sse2 : convert_span_plain;
    return chosen;
}

std::span<const Kernel> available_kernels() {
    static const auto kernels = [] {
        struct {
            Kernel all[3];
            std::size_t count = 0;
        } list;
        list.all[list.count++] = {"plain", convert_span_plain};
        if (has_sse2()) list.all[list.count++] = {"sse2", convert_span_sse2};
        if (has_avx2()) list.all[list.count++] = {"avx2", convert_span_avx2};
        return list;
    }();
    return {kernels.all, kernels.count};
}

}  // namespace app
