#include "rt/console/stream.hpp"

#include <cassert>
#include <cstring>

#include "rt/console/cp437.hpp"

namespace rt {
namespace {

// The bytes that do not go out as they stand in stream mode.
bool acts_in_stream(char byte) { return byte == '\0' || byte == '\n' || byte == '\r'; }

// The stream form of `item` into `to`, which has room for twice its bytes
// (CR LF for each CR or LF). Returns the end of what was put there; `cols`
// follows the column.
char* stream_form(std::string_view item, char* to, int& cols) {
    const char* from = item.data();
    const char* const end = from + item.size();
    // Eight bytes at a time while none of them acts in the stream.
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const auto acts = [&](const char* at) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, at, 8);
        return (has_zero(eight) | has_zero(eight ^ (ones * '\n')) | has_zero(eight ^ (ones * '\r'))) != 0;
    };
    while (end - from >= 8 && !acts(from)) {
        std::memcpy(to, from, 8);
        to += 8;
        from += 8;
        cols += 8;
    }
    if (from < end && end - from < 8 && item.size() >= 8 && !acts(end - 8)) {
        // The last bytes, in eight that overlap those already taken.
        const auto rest = static_cast<std::size_t>(end - from);
        std::memcpy(to + rest - 8, end - 8, 8);
        to += rest;
        from = end;
        cols += static_cast<int>(rest);
    }
    for (; from < end; ++from) {
        const char byte = *from;
        if (!acts_in_stream(byte)) {
            *to++ = byte;
            ++cols;
        } else if (byte != '\0') {
            *to++ = '\r';
            *to++ = '\n';
            cols = 0;
        }
    }
    return to;
}

// The text, copied as two overlapping words of 32 where it has 32 to 64
// bytes (the warning's), else as it comes.
void copy_text(char* to, std::string_view text) {
    if (text.size() < 32 || text.size() > 64) {
        std::memcpy(to, text.data(), text.size());
        return;
    }
    std::memcpy(to, text.data(), 32);
    std::memcpy(to + text.size() - 32, text.data() + text.size() - 32, 32);
}

// The text, the two number items (copied as words of eight: the room has
// eight bytes more) and CR LF at `to`; returns the end of the line.
char* line_of_items(char* to, std::string_view text, std::string_view first, std::string_view second) {
    copy_text(to, text);
    to += text.size();
    std::memcpy(to, first.data(), 8);
    to += first.size();
    std::memcpy(to, second.data(), 8);
    to += second.size();
    to[0] = '\r';
    to[1] = '\n';
    return to + 2;
}

// The glyph stream's form of stream bytes: each byte but CR and LF as its
// display glyph in UTF-8.
std::string glyph_form(std::string_view bytes) {
    std::string glyphs;
    glyphs.reserve(bytes.size() * 3);
    for (const char byte : bytes) {
        if (byte == '\r' || byte == '\n') {
            glyphs += byte;
        } else {
            append_glyph_utf8(static_cast<unsigned char>(byte), glyphs);
        }
    }
    return glyphs;
}

}  // namespace

StreamDevice::StreamDevice(Gather& output, bool glyphs) : ConsoleDevice(output), glyphs_(glyphs) {
    if (glyphs_) {
        echo_off_.apply(output_.console_fd(), ECHO);
        take_terminal();
    }
}

StreamDevice::~StreamDevice() { release_terminal(); }

void StreamDevice::resume() {
    if (glyphs_) echo_off_.apply(output_.console_fd(), ECHO);
}

void StreamDevice::emit_glyphs(std::string_view bytes) {
    if (output_.unbatched()) {
        // The DOS tool's one write per console byte: one glyph each.
        for (const char byte : bytes) output_.console_now(glyph_form({&byte, 1}));
        return;
    }
    // A terminal shows each item as it comes: one write an item, as the
    // screen's. A break that comes while the user holds the output (Ctrl+S)
    // lets the item go on and ends the run at the next keyboard poll, as
    // one write a byte would: no step makes more output after it.
    output_.console_now(glyph_form(bytes));
}

void StreamDevice::put(std::string_view item) {
    if (glyphs_ || output_.unbatched()) {
        std::string stream(2 * item.size(), '\0');
        stream.resize(static_cast<std::size_t>(stream_form(item, stream.data(), used_cols_) - stream.data()));
        if (glyphs_) {
            emit_glyphs(stream);
        } else {
            output_.console_append(stream);
        }
        return;
    }
    char* const start = output_.console_room(2 * item.size());
    output_.console_commit(static_cast<std::size_t>(stream_form(item, start, used_cols_) - start));
}

void StreamDevice::put_without_controls(std::string_view item) {
    used_cols_ += static_cast<int>(item.size());
    if (glyphs_) {
        emit_glyphs(item);
    } else {
        output_.console_append(item);
    }
}

void StreamDevice::line_end() {
    // The column counts only what stands on the line: never below 0.
    assert(used_cols_ >= 0);
    used_cols_ = 0;
    if (glyphs_) {
        emit_glyphs("\r\n");
    } else {
        output_.console_append("\r\n");
    }
}

std::size_t StreamDevice::put_number_lines(std::string_view text, std::span<const NumberLine> lines) {
    if (glyphs_ && !output_.unbatched()) {
        // A warning line is one step: one write a line.
        std::size_t put = 0;
        std::string line;
        for (const NumberLine& numbers : lines) {
            const Gather::AtStep at(output_, numbers.output_length);
            line.assign(text);
            line += small_number_item(numbers.first);
            line += small_number_item(numbers.second);
            line += "\r\n";
            output_.console_now(glyph_form(line));
            ++put;
            if (run_ends_at_next_poll()) break;
        }
        used_cols_ = 0;
        return put;
    }
    if (glyphs_ || output_.unbatched()) return ConsoleDevice::put_number_lines(text, lines);
    // A line with its numbers at their longest, and the words of eight that
    // copy the last number.
    const std::size_t most = text.size() + 5 + 5 + 2;
    char* const start = output_.console_room_unpinned(lines.size() * most + 8);
    char* to = start;
    const bool pinning = output_.pins_items();
    const std::uint64_t mark = output_.console_mark();
    for (const NumberLine& line : lines) {
        if (pinning) output_.add_pin_at(mark + static_cast<std::uint64_t>(to - start), line.output_length);
        to = line_of_items(to, text, small_number_item(line.first), small_number_item(line.second));
    }
    output_.console_commit(static_cast<std::size_t>(to - start));
    used_cols_ = 0;
    return lines.size();
}

void StreamDevice::write_direct(std::string_view bytes) {
    if (glyphs_ && output_.unbatched()) {
        emit_glyphs(bytes);
    } else if (glyphs_) {
        // A notice goes out at once, in one write.
        output_.console_now(glyph_form(bytes));
    } else if (output_.unbatched()) {
        // The DOS tool's one write per byte of a notice.
        for (const char byte : bytes) output_.console_now({&byte, 1});
    } else {
        output_.console_now(bytes);
    }
}

}  // namespace rt
