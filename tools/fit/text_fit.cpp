#include "tools/fit/text_fit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "rt/base/utf8.hpp"
#include "rt/sys/sys.hpp"
#include "table/format.hpp"
#include "tools/charsets/characters.hpp"
#include "tools/charsets/charset_table.hpp"
#include "tools/streams/exit_status.hpp"
#include "tools/streams/seam_stream.hpp"
#include "tools/streams/whole_file.hpp"

namespace table_maker {
namespace {

// A copy of 2 GiB or more would be refused by zoprant whole.
constexpr std::uint64_t refused_bytes = std::uint64_t{1} << 31;

struct Replaced {
    char32_t c = 0;          // the character; none for a byte that is no UTF-8
    bool utf8 = true;
    unsigned char byte = 0;  // the byte that is no UTF-8
    std::string stand_in;    // "" where it is left out
    std::uint64_t count = 0;
    std::uint64_t line = 0, column = 0;  // of the first: characters, or bytes for a byte that is no UTF-8
    std::uint64_t first_offset = 0;
};

class Fitter {
public:
    Fitter(const std::string& charset, const Table& exact, const Table& loose)
        : exact_(exact), loose_(loose), alternatives_(charset) {}

    // Appends to `out` the copy of the items that start in [0, limit) of
    // `data`, whose `avail` bytes begin at offset `base` of the text; an item
    // may run up to 3 bytes past `limit` (at the end of the text, limit is
    // avail). Returns where the next item starts.
    std::size_t fit(const unsigned char* data, std::size_t avail, std::size_t limit, std::uint64_t base,
                    std::string& out) {
        std::size_t i = 0;
        while (i < limit) {
            const unsigned char b = data[i];
            if (b < 0x80) {
                out += static_cast<char>(b);
                if (b == '\n') {
                    ++line_;
                    column_ = 0;
                    line_bytes_ = 0;
                } else {
                    ++column_;
                    ++line_bytes_;
                }
                ++i;
                continue;
            }
            const std::string_view rest(reinterpret_cast<const char*>(data + i), std::min<std::size_t>(4, avail - i));
            if (const auto decoded = rt::utf8::decode(rest)) {
                if (decoded->length == 2 && exact_[table::offset(data[i], data[i + 1])] != 0) {
                    out.append(rest.substr(0, 2));
                } else {
                    out += note(decoded->c, true, 0, column_ + 1, base + i).stand_in;
                }
                ++column_;
                line_bytes_ += decoded->length;
                i += decoded->length;
            } else {
                // Places are counted as the check counts them: a byte that
                // is no continuation byte is a character's column.
                out += note(0, false, b, line_bytes_ + 1, base + i).stand_in;
                column_ += b < rt::utf8::first_continuation || b > rt::utf8::last_continuation;
                ++line_bytes_;
                ++i;
            }
        }
        return i;
    }

    // Every character replaced, in the order of their first places.
    std::vector<Replaced> replaced() const {
        std::vector<Replaced> all;
        for (const auto& [key, r] : replaced_) all.push_back(r);
        std::sort(all.begin(), all.end(),
                  [](const Replaced& a, const Replaced& b) { return a.first_offset < b.first_offset; });
        return all;
    }

private:
    const Replaced& note(char32_t c, bool utf8, unsigned char byte, std::uint64_t column, std::uint64_t offset) {
        const std::uint32_t key = utf8 ? c : 0x110000u + byte;
        auto [it, made] = replaced_.try_emplace(key);
        Replaced& r = it->second;
        if (made) {
            r = Replaced{c, utf8, byte, utf8 ? stand_in_for(c) : std::string("?"), 0, line_, column, offset};
        }
        ++r.count;
        return r;
    }

    // Whether the table holds all of `text`: ASCII, and characters of two
    // bytes that it maps.
    bool held(std::string_view text) const {
        while (!text.empty()) {
            const auto decoded = rt::utf8::decode(text.substr(0, 4));
            if (!decoded || decoded->length > 2) return false;
            if (decoded->length == 2 &&
                exact_[table::offset(static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1]))] == 0)
                return false;
            text.remove_prefix(decoded->length);
        }
        return true;
    }

    std::string stand_in_for(char32_t c) const {
        if (c == 0xFEFF) return {};  // the byte-order mark
        char bytes[4];
        if (rt::utf8::encode(c, bytes) == 2) {
            const unsigned char loose = loose_[table::offset(static_cast<unsigned char>(bytes[0]),
                                                             static_cast<unsigned char>(bytes[1]))];
            if (const auto text = alternatives_.as_text(loose); text && held(*text)) return *text;
        }
        if (const auto text = alternatives_.translit_text(c); text && *text != "?" && held(*text)) return *text;
        if (const auto text = alternatives_.ascii_text(c); text && *text != "?" && held(*text)) return *text;
        return "?";
    }

    const Table& exact_;
    const Table& loose_;
    Alternatives alternatives_;
    std::map<std::uint32_t, Replaced> replaced_;
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 0;      // characters of the line before the next
    std::uint64_t line_bytes_ = 0;  // bytes of the line before the next
};

std::string stand_in_words(const Replaced& r, bool glyphs) {
    if (!r.utf8) return "no UTF-8; '?'";
    if (r.stand_in.empty()) return r.c == 0xFEFF ? "the byte-order mark, left out" : "left out";
    return "'" + shown_text(r.stand_in, glyphs) + "'";
}

void report(const std::string& path, const std::string& charset, const std::string& output,
            const std::vector<Replaced>& replaced) {
    const bool glyphs = locale_is_utf8();
    SeamStream& err = standard_error();
    const std::string copy = output == "-" ? std::string("standard output") : output;
    const std::string text = path == "-" ? std::string("standard input") : path;
    if (replaced.empty()) {
        err << "zoprant-mktable: " << copy << ": the copy of " << text << "; " << charset
            << " holds every character of it as it stands\n";
        return;
    }
    std::uint64_t places = 0;
    for (const Replaced& r : replaced) places += r.count;
    err << "zoprant-mktable: " << copy << ": the copy of " << text << " that " << charset << " holds whole; "
        << replaced.size() << " replaced, in " << places
        << (places == 1 ? " place:\n" : " places:\n");
    for (const Replaced& r : replaced) {
        std::string line = "  ";
        if (r.utf8) {
            line += shown(r.c, glyphs);
            if (shown(r.c, glyphs) != code_point(r.c)) line += " " + code_point(r.c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned>(r.byte));
            line += hex;
        }
        line += "  " + std::to_string(r.count) + "x, first at " +
                (r.utf8 ? std::to_string(r.line) + ":" + std::to_string(r.column)
                        : "line " + std::to_string(r.line) + ", byte " + std::to_string(r.column)) +
                ": " + stand_in_words(r, glyphs);
        err << line << "\n";
    }
}

}  // namespace

int run_fit(const std::string& path, const std::string& charset, const std::string& output) {
    Table exact{};
    Table loose{};
    if (std::string error = make_table(charset, false, exact, nullptr); !error.empty()) return failure(error);
    // Where no transliteration can be had, the exact table stands in.
    if (!make_table(charset, true, loose, nullptr).empty()) loose = exact;

    const bool from_stdin = path == "-";
    const int fd = from_stdin ? STDIN_FILENO
                              : rt::retry_eintr([&] { return rt::sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); });
    if (fd < 0) return failure("cannot open '" + path + "': " + std::strerror(errno));
    const auto close_text = [&] {
        if (!from_stdin) rt::sys.close(fd);
    };
    WholeFile copy;
    if (std::string error = copy.open(output, "copy"); !error.empty()) {
        close_text();
        return failure(error);
    }

    constexpr std::size_t chunk_bytes = 1 << 20;
    std::vector<unsigned char> buffer(chunk_bytes + 8);
    Fitter fitter(charset, exact, loose);
    std::string out;
    std::size_t kept = 0;    // bytes of an item that the last chunk cut, moved to the front
    std::uint64_t base = 0;  // the offset in the text of buffer[0]
    std::uint64_t written = 0;
    for (;;) {
        const ssize_t n = rt::retry_eintr([&] { return rt::sys.read(fd, buffer.data() + kept, chunk_bytes); });
        if (n < 0) {
            const std::string error = "cannot read '" + path + "': " + std::strerror(errno);
            close_text();
            return failure(error);
        }
        const std::size_t avail = kept + static_cast<std::size_t>(n);
        const bool at_end = n == 0;
        // Short of the end, an item must have its four bytes in the buffer.
        const std::size_t limit = at_end ? avail : (avail > 3 ? avail - 3 : 0);
        out.clear();
        const std::size_t taken = fitter.fit(buffer.data(), avail, limit, base, out);
        written += out.size();
        if (written >= refused_bytes) {
            close_text();
            return failure("the copy of '" + path + "' would be 2 GiB or more, which zoprant refuses whole "
                           "(its length overflows); split the text first");
        }
        if (std::string error = copy.write(out.data(), out.size()); !error.empty()) {
            close_text();
            return failure(error);
        }
        base += taken;
        kept = avail - taken;
        std::memmove(buffer.data(), buffer.data() + taken, kept);
        if (at_end) break;
    }
    close_text();
    if (std::string error = copy.commit(); !error.empty()) return failure(error);
    report(path, charset, output, fitter.replaced());
    return exit_ok;
}

}  // namespace table_maker
