#include "tools/check/text_survey.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "rt/base/utf8.hpp"
#include "rt/sys/sys.hpp"
#include "table/format.hpp"

namespace table_maker {
namespace {

bool is_continuation(unsigned char b) { return b >= rt::utf8::first_continuation && b <= rt::utf8::last_continuation; }

// Lines and columns, counted only up to the places that are asked for, so a
// text of plain ASCII costs a fast count of its line ends and no more. The
// places asked for come in the order of the text; every offset is counted
// from the start of the text, and the bytes from the last place counted to
// the one asked for must be in the buffer.
class Tracker {
public:
    void buffer(const unsigned char* data, std::uint64_t base) {
        data_ = data;
        base_ = base;
    }
    Place character_at(std::uint64_t at) {
        columns_to(at);
        return {line_, columns_ + 1};
    }
    Place byte_at(std::uint64_t at) {
        lines_to(at);
        return {line_, at - line_start_ + 1};
    }
    // Counts up to `at`, before the bytes in front of it leave the buffer.
    void settle(std::uint64_t at) { columns_to(at); }

private:
    const unsigned char* from(std::uint64_t at) const { return data_ + (at - base_); }
    void lines_to(std::uint64_t at) {
        const unsigned char* begin = from(lines_counted_);
        const unsigned char* end = from(at);
        if (const auto ends = std::count(begin, end, '\n'); ends > 0) {
            line_ += static_cast<std::uint64_t>(ends);
            const auto length = static_cast<std::size_t>(end - begin);
            const auto* last = static_cast<const unsigned char*>(memrchr(begin, '\n', length));
            line_start_ = base_ + static_cast<std::uint64_t>(last - data_) + 1;
            columns_counted_ = line_start_;
            columns_ = 0;
        }
        lines_counted_ = at;
    }
    void columns_to(std::uint64_t at) {
        lines_to(at);
        columns_ += static_cast<std::uint64_t>(
            std::count_if(from(columns_counted_), from(at), [](unsigned char b) { return !is_continuation(b); }));
        columns_counted_ = at;
    }

    const unsigned char* data_ = nullptr;
    std::uint64_t base_ = 0;
    std::uint64_t line_ = 1;
    std::uint64_t line_start_ = 0;
    std::uint64_t lines_counted_ = 0;
    std::uint64_t columns_counted_ = 0;
    std::uint64_t columns_ = 0;  // characters from the line start to columns_counted_
};

class Surveyor {
public:
    Surveyor() : two_byte_(table::pair_entries), bad_pairs_(table::pair_entries) {
        // The decoder's answer for every pair, asked once: most non-ASCII
        // characters of a European text are two bytes.
        for (unsigned lead = table::first_lead; lead <= 255; ++lead)
            for (unsigned second = 0; second <= 255; ++second) {
                const char bytes[] = {static_cast<char>(lead), static_cast<char>(second)};
                const auto decoded = rt::utf8::decode({bytes, sizeof bytes});
                if (decoded && decoded->length == 2) two_byte_[table::pair_index(lead, second)] = decoded->c;
            }
    }

    // Takes the items that start in [0, limit) of `data`, whose `avail`
    // bytes begin at offset `base` of the text and are followed by a 0; an
    // item may run up to 3 bytes past `limit`. At the end of the text, limit
    // is avail. Returns where the next item starts.
    std::size_t scan(const unsigned char* data, std::size_t avail, std::size_t limit, std::uint64_t base) {
        tracker_.buffer(data, base);
        std::size_t i = 0;
        for (;;) {
            // Plain ASCII eight bytes at a time: most texts are mostly that.
            while (i + 8 <= limit) {
                std::uint64_t word;
                std::memcpy(&word, data + i, sizeof word);
                if ((word & 0x8080808080808080u) != 0) break;
                i += 8;
            }
            while (i < limit && data[i] < 0x80) ++i;
            if (i >= limit) break;
            // Words of two-byte characters (Cyrillic, Greek) in one go. The
            // byte after the data is 0, so a lead at the very end pairs with
            // no character here and goes to the decoder below.
            while (i < limit && data[i] > table::highest_single) {
                const char32_t c = two_byte_[table::pair_index(data[i], data[i + 1])];
                if (c == 0) break;
                note_character(c, base + i);
                i += 2;
            }
            if (i >= limit) break;
            if (data[i] < 0x80) continue;
            const std::string_view rest(reinterpret_cast<const char*>(data + i), std::min<std::size_t>(4, avail - i));
            if (const auto decoded = rt::utf8::decode(rest)) {
                note_character(decoded->c, base + i);
                i += decoded->length;
            } else {
                i += note_bad(data + i, avail - i, base + i);
            }
        }
        tracker_.settle(base + i);
        return i;
    }

    void finish(Survey& survey, std::uint64_t bytes) {
        survey.bytes = bytes;
        survey.characters.clear();
        std::size_t distinct = 0;
        for (const auto& plane : planes_)
            if (plane) distinct += static_cast<std::size_t>(std::count_if(plane->begin(), plane->end(), [](const Seen& s) { return s.count > 0; }));
        survey.characters.reserve(distinct);
        for (std::size_t p = 0; p < planes_.size(); ++p) {
            if (!planes_[p]) continue;
            for (std::size_t low = 0; low < plane_size; ++low)
                if (const Seen& seen = (*planes_[p])[low]; seen.count > 0)
                    survey.characters.push_back({static_cast<char32_t>(p * plane_size + low), seen});
        }
        survey.non_ascii = 0;
        for (const SurveyedCharacter& sc : survey.characters) survey.non_ascii += sc.seen.count;
        survey.bad_pairs.clear();
        for (unsigned lead = table::first_lead; lead <= 255; ++lead)
            for (unsigned second = 0; second <= 255; ++second)
                if (const Seen& seen = bad_pairs_[table::pair_index(lead, second)]; seen.count > 0)
                    survey.bad_pairs.push_back({lead, second, seen});
        survey.bad_count = bad_count_;
        survey.bad_places = bad_places_;
    }

private:
    void note_character(char32_t c, std::uint64_t at) {
        auto& plane = planes_[c / plane_size];
        if (!plane) plane = std::make_unique<Plane>();
        Seen& seen = (*plane)[c % plane_size];
        if (seen.count++ == 0) seen.first = tracker_.character_at(at);
    }

    // The bytes at `p` start no character; returns how many the tool takes.
    std::size_t note_bad(const unsigned char* p, std::size_t left, std::uint64_t at) {
        ++bad_count_;
        NotUtf8 what = NotUtf8::copied;
        std::size_t taken = 1;
        if (p[0] > table::highest_single) {
            what = left >= 2 ? NotUtf8::pair : NotUtf8::dropped;
            taken = left >= 2 ? 2 : 1;
        }
        const bool keep = bad_places_.size() < bad_places_kept;
        if (what == NotUtf8::pair) {
            Seen& seen = bad_pairs_[table::pair_index(p[0], p[1])];
            if (seen.count++ == 0) seen.first = tracker_.byte_at(at);
        }
        if (keep)
            bad_places_.push_back({tracker_.byte_at(at), std::string(reinterpret_cast<const char*>(p), taken), what});
        return taken;
    }

    Tracker tracker_;
    std::vector<char32_t> two_byte_;            // by table::pair_index: the character, 0 for none
    // By code point, a plane of 65,536 at a time, each made when the text
    // first has one of its characters: a European text needs the first
    // alone, and a text of every character costs a few MiB a plane.
    static constexpr std::size_t plane_size = 0x10000;
    using Plane = std::array<Seen, plane_size>;
    std::array<std::unique_ptr<Plane>, 17> planes_{};
    std::vector<Seen> bad_pairs_;               // by table::pair_index
    std::uint64_t bad_count_ = 0;
    std::vector<BadPlace> bad_places_;
};

}  // namespace

TextFile::~TextFile() {
    if (fd_ >= 0 && fd_ != STDIN_FILENO) rt::sys.close(fd_);
}

std::string TextFile::open(const std::string& path) {
    path_ = path;
    fd_ = path == "-" ? STDIN_FILENO
                      : rt::retry_eintr([&] { return rt::sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); });
    if (fd_ < 0) return "cannot open '" + path + "': " + std::strerror(errno);
    struct stat st {};
    if (rt::sys.fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) regular_bytes_ = static_cast<std::uint64_t>(st.st_size);
    return {};
}

std::string TextFile::survey(Survey& survey) {
    constexpr std::size_t chunk_bytes = 1 << 20;
    std::vector<unsigned char> buffer(chunk_bytes + 8);
    Surveyor surveyor;
    std::size_t kept = 0;    // bytes of an item that the last chunk cut, moved to the front
    std::uint64_t base = 0;  // the offset in the text of buffer[0]
    for (;;) {
        const ssize_t n = rt::retry_eintr([&] { return rt::sys.read(fd_, buffer.data() + kept, chunk_bytes); });
        if (n < 0) return "cannot read '" + path_ + "': " + std::strerror(errno);
        const std::size_t avail = kept + static_cast<std::size_t>(n);
        const bool at_end = n == 0;
        // Short of the end, an item must have its four bytes in the buffer.
        const std::size_t limit = at_end ? avail : (avail > 3 ? avail - 3 : 0);
        buffer[avail] = 0;  // see scan()
        const std::size_t taken = surveyor.scan(buffer.data(), avail, limit, base);
        base += taken;
        kept = avail - taken;
        std::memmove(buffer.data(), buffer.data() + taken, kept);
        if (at_end) break;
    }
    surveyor.finish(survey, base);
    return {};
}

}  // namespace table_maker
