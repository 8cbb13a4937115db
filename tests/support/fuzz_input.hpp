// A fuzz target's input read as it goes: a byte, a run of bytes, a 32-bit
// word (high byte first); past the end every byte is 0, so any input,
// however short, is a whole case. The kept corpora are read this way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

struct FuzzInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    unsigned byte() { return at < size ? data[at++] : 0; }
    std::string bytes(std::size_t count) {
        count = std::min(count, size - at);
        std::string s(reinterpret_cast<const char*>(data + at), count);
        at += count;
        return s;
    }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = w << 8 | byte();
        return w;
    }
};

}  // namespace testing_support
