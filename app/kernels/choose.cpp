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

std::size_t available_kernels(Kernel (&kernels)[3]) {
    std::size_t n = 0;
    kernels[n++] = {"plain", convert_span_plain};
    if (has_sse2()) kernels[n++] = {"sse2", convert_span_sse2};
    if (has_avx2()) kernels[n++] = {"avx2", convert_span_avx2};
    return n;
}

}  // namespace app
