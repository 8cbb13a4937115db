// The kernel of the conversion loop: a span of bytes straight from the read
// window into a room of the output buffer, with no call per byte. Plain
// bytes go out a vector at a time; a pair goes out as its table entry. A
// pair whose entry is 0 is noted, not warned about here: the loop writes its
// warning in its place afterwards. A kernel knows input, table and room;
// what the output's bytes become afterwards (write-outs, their edges) is the
// loop's.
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

struct Span {
    Span() = default;
    // The input, the lead that the span before it left open (or 0), and the
    // list for the pairs written as 0.
    Span(std::span<const unsigned char> input, unsigned open_lead, std::span<Unmapped> list)
        : from(input.data()), end(input.data() + input.size()), pending(open_lead), unmapped(list.data()),
          unmapped_room(list.size()) {}

    // The room for the next calls, from its start; the list empty again.
    void start_room(std::span<char> to) {
        room = out = to.data();
        out_end = to.data() + to.size();
        unmapped_count = 0;
    }

    const unsigned char* from = nullptr;  // the next input byte
    const unsigned char* end = nullptr;   // the end of the span's input
    char* room = nullptr;                 // the start of the room
    char* out = nullptr;                  // the next output byte
    char* out_end = nullptr;              // the end of the room in the output buffer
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
};

enum class SpanStop {
    done,           // the input ran out
    room_full,      // the room ran out before the input: `out` is `out_end`
    unmapped_full,  // as many pairs written as 0 as `unmapped` can note
    needs_table,    // a pair is next and `entries` is null: the table is read first
};

// Converts until one of the stops. `entries` are the table's pair entries
// (the entry of (lead, second) at (lead - 194) x 256 + second), or null
// until the first pair needs them: a conversion without a pair never reads
// the table.
using ConvertSpan = SpanStop (*)(Span& span, const char* entries);

// One kernel per instruction set, in a file of its own (convert_NAME.cpp,
// defining convert_span_NAME); the plain one works anywhere and is what the
// others are tested against. Each one runs only where the machine has its
// instructions (choose.cpp holds one line per kernel).
struct Kernel {
    const char* name = nullptr;
    ConvertSpan convert = nullptr;
};
// Every kernel this machine can run, the plain one first and the one chosen
// last (for the tests and the fuzz target, which compare them).
std::span<const Kernel> available_kernels();
// The kernel for this machine, chosen once: the last of available_kernels.
ConvertSpan convert_span_for_this_machine();

}  // namespace app
