// The kernels this machine can run. The processor's features are read from
// what the dynamic loader found at start (glibc's CPU_FEATURE_ACTIVE: the
// instructions and the register state the system saves), so choosing costs
// no cpuid of our own, which is slow in a virtual machine.
#include <array>

#include "app/kernels/kernel.hpp"

#if defined(__x86_64__) && defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
#define _Bool bool  // the C header's return type, which clang's C++ lacks
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
// The machine has `feature`, and the system saves its registers.
#define ZOPRANT_HAS(feature) CPU_FEATURE_ACTIVE(feature)
#else
#define ZOPRANT_HAS(feature) false
#endif

#if defined(__SSE2__)
#define ZOPRANT_SSE2 true
#else
#define ZOPRANT_SSE2 false
#endif

// One line per kernel, the simplest first: its name (convert_NAME.cpp
// defines convert_span_NAME) and what it needs of the machine beyond the
// lines before it. The kernels of the lines up to the first need the machine
// does not meet run here; the last of them is chosen.
#define ZOPRANT_KERNELS(KERNEL)                                                                 \
    KERNEL(plain, true)                                                                         \
    KERNEL(sse2, ZOPRANT_SSE2)                                                                  \
    KERNEL(avx2, ZOPRANT_HAS(AVX2) && ZOPRANT_HAS(BMI1) && ZOPRANT_HAS(POPCNT))                 \
    KERNEL(avx512, ZOPRANT_HAS(AVX512F) && ZOPRANT_HAS(AVX512BW) && ZOPRANT_HAS(AVX512_VBMI) && \
                       ZOPRANT_HAS(AVX512_VBMI2) && ZOPRANT_HAS(BMI2))

namespace app {

#define ZOPRANT_DECLARE(name, needs) SpanStop convert_span_##name(Span& span, const char* entries);
ZOPRANT_KERNELS(ZOPRANT_DECLARE)
#undef ZOPRANT_DECLARE

namespace {

#define ZOPRANT_COUNT(name, needs) +1
constexpr std::size_t kernel_count = 0 ZOPRANT_KERNELS(ZOPRANT_COUNT);
#undef ZOPRANT_COUNT

struct KernelList {
    std::array<Kernel, kernel_count> all{};
    std::size_t count = 0;
    void add(const Kernel& kernel) { all.at(count++) = kernel; }
};

const KernelList& kernel_list() {
    static const KernelList list = [] {
        KernelList l;
        bool runs = true;
#define ZOPRANT_ADD(name, needs)                       \
    runs = runs && (needs);                            \
    if (runs) l.add({#name, convert_span_##name});
        ZOPRANT_KERNELS(ZOPRANT_ADD)
#undef ZOPRANT_ADD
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
    return {list.all.data(), list.count};
}

}  // namespace app
