// The AVX2 kernel: thirty-two bytes at a time. This file alone is built for
// AVX2; it runs only where the machine has it (convert_span_for_this_machine).
#include "app/kernels/convert_steps.hpp"

#if defined(__x86_64__) && defined(__AVX2__)
#include <immintrin.h>
#endif

namespace app {

#if defined(__x86_64__) && defined(__AVX2__)
namespace {

struct Avx2Scan {
    static constexpr std::size_t width = 32;
    static constexpr bool exact = true;
    static std::size_t first(const unsigned char* from, char* out) {
        const __m256i lowest_lead = _mm256_set1_epi8(static_cast<char>(table::first_lead));
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), block);
        const auto leads =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(block, lowest_lead), block)));
        return static_cast<std::size_t>(std::countr_zero(leads));
    }
};

}  // namespace

SpanStop convert_span_avx2(Span& r, const char* entries) { return kernels::convert_steps<Avx2Scan>(r, entries); }
#else
SpanStop convert_span_avx2(Span& r, const char* entries) { return convert_span_sse2(r, entries); }
#endif

}  // namespace app
