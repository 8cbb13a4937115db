// The kernels this machine can run. The processor's features are read from
// what the dynamic loader found at start (glibc's CPU_FEATURE_ACTIVE: the
// instructions and the register state the system saves), so choosing costs
// no cpuid of our own, which is slow in a virtual machine.
#include "app/kernels/kernel.hpp"

#if defined(__x86_64__) && defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
#define _Bool bool  // the C header's return type, which clang's C++ lacks
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#define ZOPRANT_LOADER_FEATURES 1
#endif

namespace app {

namespace {

bool has_sse2() {
#if defined(__SSE2__)
    return true;
#else
    return false;
#endif
}

bool has_avx2() {
#if defined(ZOPRANT_LOADER_FEATURES)
    return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(POPCNT);
#else
    return false;
#endif
}

bool has_avx512() {
#if defined(ZOPRANT_LOADER_FEATURES)
    return has_avx2() && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
           CPU_FEATURE_ACTIVE(AVX512_VBMI) && CPU_FEATURE_ACTIVE(AVX512_VBMI2) && CPU_FEATURE_ACTIVE(BMI2);
#else
    return false;
#endif
}

struct KernelList {
    Kernel all[4];
    std::size_t count = 0;
};

const KernelList& kernel_list() {
    static const KernelList list = [] {
        KernelList l;
        l.all[l.count++] = {"plain", convert_span_plain};
        if (has_sse2()) l.all[l.count++] = {"sse2", convert_span_sse2};
        if (has_avx2()) l.all[l.count++] = {"avx2", convert_span_avx2};
        if (has_avx512()) l.all[l.count++] = {"avx512", convert_span_avx512};
        return l;
    }();
    return list;
}

}  // namespace

ConvertSpan convert_span_for_this_machine() {
    const KernelList& list = kernel_list();
    return list.all[list.count - 1].convert;
}

std::span<const Kernel> available_kernels() {
    const KernelList& list = kernel_list();
    return {list.all, list.count};
}

}  // namespace app
