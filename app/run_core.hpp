// The core of a run of the conversion loop: bytes straight from the read
// window into the output buffer, with no call per byte. Plain bytes go out
// sixteen at a time (eight without SSE2) up to the first byte that opens a
// pair; a pair goes out as its table entry.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "table/format.hpp"

namespace app {

struct RunCore {
    const unsigned char* from = nullptr;  // the next input byte
    const unsigned char* end = nullptr;   // the end of the run's input
    char* out = nullptr;                  // the next output byte
    char* out_end = nullptr;              // the end of the room in the output buffer
    unsigned pending = 0;                 // the open pair's lead byte, or 0
    std::int32_t pairs = 0;               // pairs written
    unsigned lead = 0;                    // the last pair written
    unsigned second = 0;
};

enum class RunStop {
    done,         // the input or the room ran out
    unmapped,     // a pair whose entry is 0 was written: its warning is due
    needs_table,  // a pair is next and `entries` is null: the table is read first
};

// Converts until one of the stops. `entries` are the table's PairEntries,
// or null until the first pair needs them (a run without a pair never
// reads the table).
inline RunStop convert_run(RunCore& r, const char* entries) {
    constexpr unsigned first_lead = table::first_lead;
    while (r.from < r.end && r.out < r.out_end) {
        if (r.pending == 0) {
            // A block goes out whole; at its first byte that opens a pair only
            // the bytes before it count, and the pair follows at once (its
            // second byte lies within the run). The bytes stored past the
            // pair's place are overwritten by what follows.
#if defined(__SSE2__)
            const __m128i lowest_lead = _mm_set1_epi8(static_cast<char>(first_lead));
            while (r.end - r.from > 16 && r.out_end - r.out >= 16) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.from));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(r.out), block);
                const auto leads = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(block, lowest_lead), block)));
                if (leads == 0) {
                    r.from += 16;
                    r.out += 16;
                    continue;
                }
                const int plain = std::countr_zero(leads);
#else
            while (r.end - r.from > 8 && r.out_end - r.out >= 8) {
                std::uint64_t block = 0;
                std::memcpy(&block, r.from, 8);
                std::memcpy(r.out, &block, 8);
                const std::uint64_t high = block & 0x8080808080808080u;
                if (high == 0) {
                    r.from += 8;
                    r.out += 8;
                    continue;
                }
                const int plain = (std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                               : std::countl_zero(high)) / 8;
                if (r.from[plain] < first_lead) {
                    // A high byte that opens no pair goes out as it stands.
                    r.from += plain + 1;
                    r.out += plain + 1;
                    continue;
                }
#endif
                r.from += plain;
                r.out += plain;
                if (entries == nullptr) return RunStop::needs_table;
                // This pair, and the pairs that follow it straight on (text
                // in a script that has no plain letters between them).
                do {
                    r.lead = r.from[0];
                    r.second = r.from[1];
                    r.from += 2;
                    const char entry = entries[table::pair_index(r.lead, r.second)];
                    *r.out++ = entry;
                    ++r.pairs;
                    if (entry == '\0') return RunStop::unmapped;
                } while (r.end - r.from > 1 && r.from[0] >= first_lead && r.out < r.out_end);
            }
            if (r.from == r.end || r.out == r.out_end) break;
        }
        const unsigned byte_value = *r.from++;
        if (r.pending != 0) {
            if (entries == nullptr) {
                --r.from;
                return RunStop::needs_table;
            }
            const char entry = entries[table::pair_index(r.pending, byte_value)];
            *r.out++ = entry;
            ++r.pairs;
            r.lead = r.pending;
            r.second = byte_value;
            r.pending = 0;
            if (entry == '\0') return RunStop::unmapped;
        } else if (byte_value >= first_lead) {
            r.pending = byte_value;
        } else {
            *r.out++ = static_cast<char>(byte_value);
        }
    }
    return RunStop::done;
}

}  // namespace app
