#include "rt/console/console.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "rt/output/console_write.hpp"
#include "rt/console/cp437.hpp"
#include "rt/output/hand_over.hpp"
#include "rt/output/stdout_state.hpp"
#include "rt/sys/sys.hpp"

namespace rt {
namespace {

// The bytes that do not go out as they stand in stream mode.
bool acts_in_stream(char byte) { return byte == '\0' || byte == '\n' || byte == '\r'; }

}  // namespace

StreamDevice::StreamDevice(int fd, std::string* sink, bool glyphs)
    : fd_(fd), sink_(sink), glyphs_(glyphs), gathering_(gathering_on() && !glyphs) {
    if (glyphs_ && sink_ == nullptr) echo_off_.apply(fd_, ECHO);
}

void StreamDevice::resume() {
    if (glyphs_ && sink_ == nullptr) echo_off_.apply(fd_, ECHO);
}

void StreamDevice::deliver(const char* bytes, std::size_t count) {
    if (count == 0) return;
    if (sink_ != nullptr) {
        sink_->append(bytes, count);
        return;
    }
    // A failed write loses the bytes that did not get out; the run goes on.
    if (!write_console(fd_, bytes, count)) note_stdout_failure();
}

void StreamDevice::let_out(std::uint64_t up_to) {
    if (up_to <= let_out_) return;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(up_to - let_out_, pending_.size()));
    deliver(pending_.data(), count);
    pending_.erase_front(count);
    let_out_ += count;
}

bool StreamDevice::shares_room_with(const struct stat& file) const {
    if (sink_ != nullptr) return false;
    struct stat console {};
    return sys.fstat(fd_, &console) == 0 && S_ISREG(console.st_mode) && console.st_dev == file.st_dev;
}

void StreamDevice::emit(char byte) {
    char glyph[4] = {byte};
    std::size_t length = 1;
    if (glyphs_ && byte != '\r' && byte != '\n') {
        std::string utf8;
        append_glyph_utf8(static_cast<unsigned char>(byte), utf8);
        length = utf8.copy(glyph, sizeof glyph);
    }
    if (sink_ != nullptr) {
        sink_->append(glyph, length);
        return;
    }
    if (!write_console(fd_, glyph, length)) note_stdout_failure();
}

void StreamDevice::write_direct(std::string_view bytes) {
    if (gathering_) {
        let_out_all();
        deliver(bytes.data(), bytes.size());
        let_out_ += bytes.size();
        return;
    }
    for (const char byte : bytes) emit(byte);
}

void StreamDevice::gather(std::string_view item) {
    // At most two bytes go out for each byte of the item (CR LF for CR or LF).
    char* const start = pending_.room(2 * item.size());
    char* to = start;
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
        used_cols_ += 8;
    }
    if (from < end && end - from < 8 && item.size() >= 8 && !acts(end - 8)) {
        // The last bytes, in eight that overlap those already taken.
        const auto rest = static_cast<std::size_t>(end - from);
        std::memcpy(to + rest - 8, end - 8, 8);
        to += rest;
        from = end;
        used_cols_ += static_cast<int>(rest);
    }
    for (; from < end; ++from) {
        const char byte = *from;
        if (!acts_in_stream(byte)) {
            *to++ = byte;
            ++used_cols_;
        } else if (byte != '\0') {
            *to++ = '\r';
            *to++ = '\n';
            used_cols_ = 0;
        }
    }
    pending_.commit(static_cast<std::size_t>(to - start));
}

void StreamDevice::put_plain(std::string_view item) {
    if (!gathering_) {
        put(item);
        return;
    }
    pending_.append(item.data(), item.size());
    used_cols_ += static_cast<int>(item.size());
}

void StreamDevice::put(std::string_view item) {
    if (gathering_) {
        gather(item);
        return;
    }
    for (const char byte : item) {
        if (byte == '\0') continue;
        if (byte == '\n' || byte == '\r') {
            line_end();
            continue;
        }
        emit(byte);
        ++used_cols_;
    }
}

void StreamDevice::line_end() {
    if (gathering_) {
        pending_.append("\r\n", 2);
        used_cols_ = 0;
        return;
    }
    emit('\r');
    emit('\n');
    used_cols_ = 0;
}

std::string integer_text(std::int32_t value) {
    std::string text = number_item(std::int64_t{value});
    text.pop_back();
    return text;
}

std::string number_item(std::int64_t value) {
    // The magnitude of the 32-bit minimum does not fit 32 bits: work in 64.
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string item(1, value < 0 ? '-' : ' ');
    item += std::to_string(magnitude);
    item += ' ';
    return item;
}

std::string number_item(float value) {
    if (std::isfinite(value) && std::fabs(value) < 1e7f && std::trunc(value) == value)
        return number_item(static_cast<std::int64_t>(value));
    // The tool writes only whole values; others get a plain decimal form.
    char text[32];
    std::snprintf(text, sizeof text, "%.7G", static_cast<double>(value));
    std::string item = value < 0 ? "" : " ";
    item += text;
    item += ' ';
    return item;
}

std::string_view small_number_item(unsigned value) {
    struct Item {
        char text[5];
        unsigned char length;
    };
    static const std::array<Item, 256> items = [] {
        std::array<Item, 256> all{};
        for (unsigned v = 0; v < all.size(); ++v) {
            const std::string text = number_item(std::int64_t{v});
            text.copy(all[v].text, sizeof all[v].text);
            all[v].length = static_cast<unsigned char>(text.size());
        }
        return all;
    }();
    const Item& item = items[value & 0xFF];
    return {item.text, item.length};
}

void Console::item(std::string_view bytes, bool plain) {
    if (hand_over_ != nullptr && !gathers_) hand_over_->hand_over();
    if (needs_line_end(device_.used_cols(), bytes.size(), width_cols)) device_.line_end();
    if (plain) {
        device_.put_plain(bytes);
    } else {
        device_.put(bytes);
    }
    if (hand_over_ != nullptr && gathers_ && device_.held_bytes() >= StreamDevice::gather_bytes)
        hand_over_->hand_over();
}

void Console::write_text(std::string_view text) { item(text); }

void Console::write_line(std::string_view text) {
    item(text);
    device_.line_end();
}

void Console::write_number(float value) {
    if (value >= 0 && value <= 255 && std::trunc(value) == value) {
        item(small_number_item(static_cast<unsigned>(value)), true);
        return;
    }
    item(number_item(value), true);
}

void Console::write_number_line(float value) {
    write_number(value);
    device_.line_end();
}

void Console::write_integer_line(std::int32_t value) {
    item(number_item(std::int64_t{value}), true);
    device_.line_end();
}

}  // namespace rt
