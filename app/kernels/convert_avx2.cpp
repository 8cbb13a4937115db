// The AVX2 kernel: blocks of 64 bytes in two registers, the entries of two
// leads' rows looked up sixteen at a time with byte shuffles, the block
// squeezed with shuffles from a table. This file alone is built for AVX2;
// it runs only where the machine has it (choose.cpp).
// Built on x86-64 with: -mavx2 -mbmi -mpopcnt
#include "app/kernels/pair_blocks.hpp"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__POPCNT__) && defined(__BMI__)
#include <immintrin.h>
#define ZOPRANT_KERNEL_AVX2 1
#endif

namespace app {

SpanStop convert_span_sse2(Span& span, const char* entries);  // where the build has no AVX2

#if defined(ZOPRANT_KERNEL_AVX2)
namespace {

using kernels::lowest;
using kernels::ones;

inline __m256i bytes_of(unsigned value) { return _mm256_set1_epi8(static_cast<char>(value)); }
inline std::uint32_t mask_of(__m256i bytes) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes)); }

// The squeeze of eight bytes: for each set of bytes kept (a bit each), the
// places they come from, in order, for the first eight bytes of 16 and for
// the second eight; the places left over are 0x80 (a shuffle writes 0
// there).
struct Squeeze {
    std::uint64_t from[2][256];
    // To close the gap between the halves of 16 bytes: the first n bytes,
    // then the second half's bytes.
    unsigned char join[9][16];
};
constexpr Squeeze make_squeeze() {
    Squeeze s{};
    for (unsigned keep = 0; keep < 256; ++keep) {
        std::uint64_t places = 0;
        unsigned kept = 0;
        for (unsigned at = 0; at < 8; ++at)
            if ((keep >> at) & 1) places |= std::uint64_t{at} << (8 * kept++);
        for (; kept < 8; ++kept) places |= std::uint64_t{0x80} << (8 * kept);
        s.from[0][keep] = places;
        s.from[1][keep] = places | 0x0808080808080808u;
    }
    for (unsigned n = 0; n <= 8; ++n)
        for (unsigned at = 0; at < 16; ++at)
            s.join[n][at] = static_cast<unsigned char>(at < n ? at : at - n + 8 < 16 ? at - n + 8 : 0x80);
    return s;
}
constexpr Squeeze squeeze = make_squeeze();

// 0xFF at place 64 alone: 64 bytes from 64 - n on mark byte n.
constexpr struct OnePlace {
    unsigned char bytes[128];
    constexpr OnePlace() : bytes{} { bytes[64] = 0xFF; }
} one_place;

// The bytes of a 32-bit mask as 0xFF or 0.
inline __m256i bytes_of_mask(std::uint32_t mask) {
    const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(mask)),
                                               _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,
                                                                2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

struct Avx2 {
    // Where every pair of a block gets a warning, the steps are faster.
    static constexpr bool steps_where_pairs_warn = true;
    static constexpr bool steps_at_room_end = true;
    static constexpr bool rows_miss_punctuation = true;
    // The table rows of two leads from `first_lead` (even) on, for the
    // seconds 0x80 to 0xBF: 128 entries in eight quarters of 16, each read
    // from the table into both halves of 32 bytes where it is used (so a
    // call sets up nothing).
    struct Rows {
        const char* row;  // the entry of (first_lead, 0x80)
        unsigned first_lead;
        Rows(const char* entries, unsigned lead) : row(entries + kernels::index_of(lead, 0x80)), first_lead(lead) {}
        __m256i at(unsigned j) const {
            const char* const quarter = row + (j / 4) * 256 + (j % 4) * 16;
            return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quarter)));
        }
    };
    // The leads in twos: 0xC2 and 0xC3 (Latin-1), 0xC4 and 0xC5, ...
    static unsigned rows_for(unsigned lead) { return lead & ~1u; }
    // The place of bit `n` (from 0) among the set bits: halves counted, no
    // bit deposit (slow on some of the machines that have AVX2).
    static unsigned nth(std::uint64_t bits, std::size_t n) {
        unsigned at = 0;
        for (unsigned half = 32; half != 0; half /= 2) {
            const unsigned low = ones(bits & ((std::uint64_t{1} << half) - 1));
            if (n >= low) {
                n -= low;
                bits >>= half;
                at += half;
            }
        }
        return at;
    }

    struct Block {
        __m256i in[2];
        __m256i second[2];  // the byte after each place
        __m256i out[2];
        // A whole block: its bytes and the one after it are input.
        explicit Block(const unsigned char* from) {
            for (unsigned h = 0; h < 2; ++h) {
                in[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32 * h));
                second[h] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32 * h + 1));
                out[h] = in[h];
            }
        }
        // Reads the block's bytes and the one after it, nothing past the
        // input: near the end from a copy.
        Block(const unsigned char* from, std::size_t input) {
            alignas(32) unsigned char copy[96] = {};
            if (input <= kernels::block_bytes) {
                __builtin_memcpy(copy, from, input);
                from = copy;
            }
            *this = Block(from);
        }
        std::uint64_t high() const {
            const __m256i lowest_lead = bytes_of(table::first_lead);
            const auto half = [&](__m256i v) { return mask_of(_mm256_cmpeq_epi8(_mm256_max_epu8(v, lowest_lead), v)); };
            return half(in[0]) | std::uint64_t{half(in[1])} << 32;
        }
        // Puts the entry of each lead in the rows at its place; returns those
        // leads. Where no two bytes above 193 stand side by side (`runs`
        // false), the bytes of the rows' leads are all leads. Sixteen entries
        // per shuffle, chosen by the second's bits 4 and 5 and, where the
        // block has leads of both rows, by the lead's bit 0 (the row).
        std::uint64_t look_up(const Rows& rows, std::uint64_t leads, bool runs) {
            std::uint64_t found = 0;
            for (unsigned h = 0; h < 2; ++h) {
                __m256i in_rows = _mm256_and_si256(
                    _mm256_cmpeq_epi8(_mm256_and_si256(in[h], bytes_of(0xFE)), bytes_of(rows.first_lead)),
                    _mm256_cmpgt_epi8(bytes_of(0xC0), second[h]));
                if (runs)
                    in_rows = _mm256_and_si256(in_rows, bytes_of_mask(static_cast<std::uint32_t>(leads >> (32 * h))));
                const std::uint32_t here = mask_of(in_rows);
                if (here == 0) continue;
                const std::uint32_t second_row = mask_of(_mm256_slli_epi16(in[h], 7)) & here;
                const __m256i low = _mm256_and_si256(second[h], bytes_of(0x0F));
                const __m256i bit4 = _mm256_slli_epi16(second[h], 3);
                const __m256i bit5 = _mm256_slli_epi16(second[h], 2);
                const auto row = [&](unsigned r) {
                    const __m256i e0 = _mm256_shuffle_epi8(rows.at(4 * r), low);
                    const __m256i e1 = _mm256_shuffle_epi8(rows.at(4 * r + 1), low);
                    const __m256i e2 = _mm256_shuffle_epi8(rows.at(4 * r + 2), low);
                    const __m256i e3 = _mm256_shuffle_epi8(rows.at(4 * r + 3), low);
                    return _mm256_blendv_epi8(_mm256_blendv_epi8(e0, e1, bit4), _mm256_blendv_epi8(e2, e3, bit4), bit5);
                };
                const __m256i entry = second_row == 0      ? row(0)
                                      : second_row == here ? row(1)
                                                           : _mm256_blendv_epi8(row(0), row(1), _mm256_slli_epi16(in[h], 7));
                out[h] = _mm256_blendv_epi8(out[h], entry, in_rows);
                found |= std::uint64_t{here} << (32 * h);
            }
            return found & leads;
        }
        // Both halves blended, so that the block stays in registers; nothing
        // set where `here` is false.
        void set(unsigned at, char entry, bool here = true) {
            const __m256i e = _mm256_set1_epi8(entry);
            const unsigned char* const place = one_place.bytes + (here ? 64 - at : 0);
            out[0] = _mm256_blendv_epi8(out[0], e, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(place)));
            out[1] = _mm256_blendv_epi8(out[1], e, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(place + 32)));
        }
        std::uint64_t zeros() const {
            const __m256i zero = _mm256_setzero_si256();
            return mask_of(_mm256_cmpeq_epi8(out[0], zero)) | std::uint64_t{mask_of(_mm256_cmpeq_epi8(out[1], zero))} << 32;
        }
        // Eight bytes squeezed at a time, the halves of each 16 joined, each
        // 16 stored after the bytes kept before it.
        void put_kept(std::uint64_t keep, char* to) const {
            for (unsigned h = 0; h < 2; ++h) {
                const auto k = static_cast<std::uint32_t>(keep >> (32 * h));
                if (k == 0xFFFFFFFFu) {
                    // No pair in these 32 bytes (a line of plain letters).
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), out[h]);
                    to += 32;
                    continue;
                }
                const unsigned k0 = k & 0xFF, k1 = (k >> 8) & 0xFF, k2 = (k >> 16) & 0xFF, k3 = k >> 24;
                const __m256i from = _mm256_setr_epi64x(
                    static_cast<long long>(squeeze.from[0][k0]), static_cast<long long>(squeeze.from[1][k1]),
                    static_cast<long long>(squeeze.from[0][k2]), static_cast<long long>(squeeze.from[1][k3]));
                const __m256i halves = _mm256_shuffle_epi8(out[h], from);
                const __m256i join = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(squeeze.join[ones(k0)]))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(squeeze.join[ones(k2)])), 1);
                const __m256i joined = _mm256_shuffle_epi8(halves, join);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(joined));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + ones(k & 0xFFFF)), _mm256_extracti128_si256(joined, 1));
                to += ones(k);
            }
        }
    };
};

// The steps' vector where there is no table yet, and for the span's end.
struct Scan32 {
    static constexpr std::size_t width = 32;
    static constexpr bool exact = true;
    static std::size_t first(const unsigned char* from, char* out) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), block);
        const std::uint32_t leads = mask_of(_mm256_cmpeq_epi8(_mm256_max_epu8(block, bytes_of(table::first_lead)), block));
        return leads == 0 ? width : lowest(leads);
    }
};

}  // namespace

SpanStop convert_span_avx2(Span& span, const char* entries) {
    return kernels::convert_blocks<Avx2, Scan32>(span, entries);
}
#else
SpanStop convert_span_avx2(Span& span, const char* entries) { return convert_span_sse2(span, entries); }
#endif

}  // namespace app
