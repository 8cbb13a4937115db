// The kernel for any machine: eight bytes at a time in a 64-bit word.
#include <bit>
#include <cstring>

#include "app/kernels/convert_steps.hpp"

namespace app {
namespace {

struct WordScan {
    static constexpr std::size_t width = 8;
    static constexpr bool exact = false;  // finds the bytes from 0x80 up
    static std::size_t first(const unsigned char* from, char* out) {
        std::uint64_t word = 0;
        std::memcpy(&word, from, 8);
        std::memcpy(out, &word, 8);
        const std::uint64_t high = word & 0x8080808080808080u;
        if (high == 0) return width;
        // The compiler's own: a std:: template emitted here could be the copy
        // other objects link to (only_entry_points.sh).
        const int bits = std::endian::native == std::endian::little ? __builtin_ctzll(high) : __builtin_clzll(high);
        return static_cast<std::size_t>(bits / 8);
    }
};

}  // namespace

SpanStop convert_span_plain(Span& span, const char* entries) { return kernels::convert_steps<WordScan>(span, entries); }

}  // namespace app
