// The kernel of the conversion loop: a span of bytes straight from the read
// window into the output buffer, with no call per byte. Plain bytes go out
// a vector at a time; a pair goes out as its table entry. A pair whose
// entry is 0 is noted, not warned about here: the loop writes its warning in
// its place afterwards.
//
// Every kernel takes exactly the steps of the loop, byte by byte, and stops
// where they would (the stops below), so that what it leaves in the span is
// the same whatever kernel ran:
// - A byte at `from` is taken while the room has space and at least one more
//   input byte follows it. A byte above 193 opens a pair and takes the next
//   byte with it, whatever its value; every other byte goes out as it stands.
// - The span's last byte is taken alone: a lead there stays open (`pending`,
//   done even where the room is full or the table is not read yet), a plain
//   byte goes out where the room has space.
// - The kernel reads no input byte past `end`, and may write up to
//   `slack_bytes` past `out_end`, never past that (the output ring keeps that
//   much free after every room).
// A room of many 512-byte blocks is converted as one. Of the blocks the
// kernel knows only their edges: for each edge its output passes, it notes
// whether the byte there is a pair's table byte or a byte as it stood (the
// block before it falls due at that byte's write, whose code location a
// failure names).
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

// The memory after the room that a vector store may overwrite (the output
// ring's slack, which the loop ties to this).
inline constexpr std::size_t slack_bytes = 64;

// The distance of two edges of the room's blocks: a write-out (the loop ties
// it to the output file's), and how many edges one call passes at most.
inline constexpr std::size_t edge_bytes = 512;
inline constexpr unsigned most_edges = 64;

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
    // What a vector kernel learnt of the text, kept from call to call of a
    // span: it changes only how fast a kernel runs, never what it does. The
    // first lead of the table rows looked up in vectors (0: the kernel's
    // first choice), and how many bytes to take a pair at a time before
    // blocks again (text where every pair warns).
    unsigned lookup_lead = 0;
    std::size_t steps_before_blocks = 0;
    // The edges of the room's blocks: the first byte of the next block in
    // the room (null, or past `out_end`, where there is none), how many the output
    // passed in this call (at most most_edges: the loop's room has no more),
    // and for each, bit i for the i-th, whether its byte is a table byte.
    char* next_edge = nullptr;
    unsigned edges = 0;
    std::uint64_t edge_pairs = 0;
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

// One kernel per instruction set; the plain one works anywhere and is what
// the others are tested against. Each one runs only where the machine has
// its instructions (available_kernels); where the build has none of them
// (another processor), the name stands for the next simpler kernel.
SpanStop convert_span_plain(Span& r, const char* entries);
SpanStop convert_span_sse2(Span& r, const char* entries);
SpanStop convert_span_avx2(Span& r, const char* entries);    // AVX2, BMI1, POPCNT
SpanStop convert_span_avx512(Span& r, const char* entries);  // AVX-512 F, BW, VBMI, VBMI2, BMI2

// The kernel for this machine, chosen once: the last of available_kernels.
ConvertSpan convert_span_for_this_machine();
// Every kernel this machine can run, the plain one first and the one
// chosen last (for the tests and the fuzz target, which compare them).
struct Kernel {
    const char* name;
    ConvertSpan convert;
};
std::span<const Kernel> available_kernels();

}  // namespace app
