// The kernel of the conversion loop: a span of bytes straight from the read
// window into the output buffer, with no call per byte. Plain bytes go out
// a vector at a time up to the next byte that opens a pair; a pair goes out
// as its table entry. A pair whose entry is 0 is noted, not warned about
// here: the loop writes its warning in its place afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace app {

// A pair written as the byte 0: its warning is due after the output before it.
struct Unmapped {
    std::uint32_t at = 0;  // where the pair's byte went, from the start of the room
    unsigned char lead = 0;
    unsigned char second = 0;
};

// The kernels read and write whole vectors: up to `slack_bytes` past the end
// of the input and past the end of the room. Both buffers have that much
// more memory that nothing reads (the read window's and the output ring's).
inline constexpr std::size_t slack_bytes = 32;

struct Span {
    const unsigned char* from = nullptr;  // the next input byte
    const unsigned char* end = nullptr;   // the end of the span's input
    char* out = nullptr;                  // the next output byte
    char* out_end = nullptr;              // the end of the room in the output buffer
    char* room = nullptr;                 // the start of the room
    unsigned pending = 0;                 // the open pair's lead byte, or 0
    Unmapped* unmapped = nullptr;         // the pairs written as 0, in order
    std::size_t unmapped_count = 0;
    std::size_t unmapped_room = 0;
};

enum class SpanStop {
    done,           // the input ran out
    room_full,      // the room ran out before the input
    unmapped_full,  // as many pairs written as 0 as `unmapped` can note
    needs_table,    // a pair is next and `entries` is null: the table is read first
};

// Converts until one of the stops. `entries` are the table's pair entries
// (table::pair_index), or null until the first pair needs them: a
// conversion without a pair never reads the table.
using ConvertSpan = SpanStop (*)(Span& r, const char* entries);

// One kernel per instruction set, the same steps; the plain one works
// anywhere and is what the others are tested against.
SpanStop convert_span_plain(Span& r, const char* entries);
SpanStop convert_span_sse2(Span& r, const char* entries);  // null where there is no SSE2
SpanStop convert_span_avx2(Span& r, const char* entries);

// The kernel for this machine, chosen once: AVX2, else SSE2, else plain.
ConvertSpan convert_span_for_this_machine();
// Every kernel this machine can run, the plain one first and the one
// chosen last (for the tests and the fuzz target, which compare them).
struct Kernel {
    const char* name;
    ConvertSpan convert;
};
std::span<const Kernel> available_kernels();

}  // namespace app
