// The AVX-512 kernel: blocks of 64 bytes, the entries of four leads' rows
// looked up with VBMI's two-table byte permute, the block squeezed with
// VBMI2's compress. This file alone is built for those instructions; it
// runs only where the machine has them (choose.cpp).
// Built on x86-64 with: -mavx512f -mavx512bw -mavx512vbmi -mavx512vbmi2 -mbmi -mbmi2 -mpopcnt
#include "app/kernels/pair_blocks.hpp"

#if defined(__x86_64__) && defined(__AVX512VBMI2__) && defined(__AVX512VBMI__) && defined(__AVX512BW__) && \
    defined(__BMI2__)
#include <immintrin.h>
#define ZOPRANT_KERNEL_AVX512 1
#endif

namespace app {

SpanStop convert_span_avx2(Span& span, const char* entries);  // where the build has no AVX-512

#if defined(ZOPRANT_KERNEL_AVX512)
namespace {

using kernels::below;
using kernels::lowest;
using kernels::ones;

inline __m512i bytes_of(unsigned value) { return _mm512_set1_epi8(static_cast<char>(value)); }

struct Avx512 {
    // The blocks stay faster than the steps also where every pair warns.
    static constexpr bool steps_where_pairs_warn = false;
    static constexpr bool steps_at_room_end = false;
    static constexpr bool rows_miss_punctuation = false;  // its rows hold 0xE2's
    // The table rows of four leads from `first_lead` on, for the seconds
    // 0x80 to 0xBF: 256 entries in four registers; and the row of 0xE2, the
    // punctuation of three bytes (dashes, quotes, the euro sign) that text
    // in every script has.
    struct Rows {
        __m512i row[4];
        __m512i first;
        __m512i punctuation;
        unsigned first_lead;
        Rows(const char* entries, unsigned lead)
            : first(bytes_of(lead)), punctuation(_mm512_loadu_si512(entries + kernels::index_of(0xE2, 0x80))), first_lead(lead) {
            for (unsigned k = 0; k < 4; ++k) row[k] = _mm512_loadu_si512(entries + kernels::index_of(lead + k, 0x80));
        }
    };
    // The leads in fours from 0xC2 on: 0xC2-0xC5 is Latin-1 and the Latin of
    // central Europe, 0xCE-0xD1 Greek and Cyrillic, 0xD6-0xD9 Hebrew and Arabic.
    static unsigned rows_for(unsigned lead) {
        const unsigned first = table::first_lead + ((lead - table::first_lead) & ~3u);
        return first > 0xFC ? 0xFC : first;
    }
    // The place of bit `n` (from 0) among the set bits.
    static unsigned nth(std::uint64_t bits, std::size_t n) { return lowest(_pdep_u64(std::uint64_t{1} << n, bits)); }

    struct Block {
        __m512i in;
        __m512i second;  // the byte after each place
        __m512i out;
        // A whole block: its bytes and the one after it are input.
        explicit Block(const unsigned char* from)
            : in(_mm512_loadu_si512(from)), second(_mm512_loadu_si512(from + 1)), out(in) {}
        // Reads the block's bytes and the one after it, nothing past the input.
        Block(const unsigned char* from, std::size_t input)
            : in(_mm512_maskz_loadu_epi8(below(input), from)),
              second(_mm512_maskz_loadu_epi8(below(input - 1), from + 1)),
              out(in) {}
        std::uint64_t high() const { return _mm512_cmpgt_epu8_mask(in, bytes_of(table::highest_single)); }
        // Puts the entry of each lead in the rows at its place; returns those leads.
        std::uint64_t look_up(const Rows& rows, std::uint64_t leads, bool) {
            const __m512i k = _mm512_sub_epi8(in, rows.first);
            // 0x80 to 0xBF are the bytes below 0xC0 when read as signed.
            const __mmask64 continued = _mm512_mask_cmplt_epi8_mask(leads, second, bytes_of(0xC0));
            const __mmask64 found = _mm512_mask_cmplt_epu8_mask(continued, k, bytes_of(4));
            const __mmask64 punctuation = _mm512_mask_cmpeq_epi8_mask(continued, in, bytes_of(0xE2));
            // The row k and the second's low six bits: (k << 6) | (second & 0x3F).
            const __m512i index = _mm512_ternarylogic_epi32(bytes_of(0x3F), second, _mm512_slli_epi16(k, 6), 0xCA);
            const __m512i first_two = _mm512_permutex2var_epi8(rows.row[0], index, rows.row[1]);
            const __m512i last_two = _mm512_permutex2var_epi8(rows.row[2], index, rows.row[3]);
            const __m512i entry = _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), first_two, last_two);
            out = _mm512_mask_mov_epi8(out, found, entry);
            out = _mm512_mask_permutexvar_epi8(out, punctuation, second, rows.punctuation);
            return found | punctuation;
        }
        // Nothing set where `here` is false.
        void set(unsigned at, char entry, bool here = true) {
            out = _mm512_mask_set1_epi8(out, __mmask64{here} << at, entry);
        }
        std::uint64_t zeros() const { return _mm512_testn_epi8_mask(out, out); }
        void put_kept(std::uint64_t keep, char* to) const { _mm512_storeu_si512(to, _mm512_maskz_compress_epi8(keep, out)); }
    };
};

// The steps' vector where there is no table yet, and for the span's end.
struct Scan64 {
    static constexpr std::size_t width = 64;
    static constexpr bool exact = true;
    static std::size_t first(const unsigned char* from, char* out) {
        const __m512i block = _mm512_loadu_si512(from);
        _mm512_storeu_si512(out, block);
        const std::uint64_t leads = _mm512_cmpgt_epu8_mask(block, bytes_of(table::highest_single));
        return leads == 0 ? width : lowest(leads);
    }
};

}  // namespace

SpanStop convert_span_avx512(Span& span, const char* entries) {
    return kernels::convert_blocks<Avx512, Scan64>(span, entries);
}
#else
SpanStop convert_span_avx512(Span& span, const char* entries) { return convert_span_avx2(span, entries); }
#endif

}  // namespace app
