// The SSE2 kernel: sixteen bytes at a time.
#include "app/kernels/convert_steps.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace app {

SpanStop convert_span_plain(Span& span, const char* entries);  // where the build has no SSE2

#if defined(__SSE2__)
namespace {

struct Sse2Scan {
    static constexpr std::size_t width = 16;
    static constexpr bool exact = true;
    static std::size_t first(const unsigned char* from, char* out) {
        const __m128i lowest_lead = _mm_set1_epi8(static_cast<char>(table::first_lead));
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
        // max(b, C2) == b exactly for the bytes from C2 up, unsigned.
        const auto leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(block, lowest_lead), block)));
        return static_cast<std::size_t>(__builtin_ctz(leads | 0x10000u));
    }
};

}  // namespace

SpanStop convert_span_sse2(Span& span, const char* entries) { return kernels::convert_steps<Sse2Scan>(span, entries); }
#else
SpanStop convert_span_sse2(Span& span, const char* entries) { return convert_span_plain(span, entries); }
#endif

}  // namespace app
