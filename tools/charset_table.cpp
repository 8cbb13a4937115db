/*
 * Asks iconv for the byte of each valid two-byte UTF-8 sequence and stores it in a Table, and
 * decodes all 256 byte values the other way to find characters too long for such a table. Both
 * directions go through Converter, whose result is either the complete output for one character or
 * nullopt. Each function declares its FixedLocale before its converters, so the locale is pinned
 * before a descriptor opens and is restored after the last one closes.
 */
#include "charset_table.hpp"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>

namespace mktable {
namespace {

// One iconv descriptor, closed on every way out.
class Converter {
public:
    explicit Converter(const std::string& to, const std::string& from = "UTF-8")
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    // A copy would hold the same descriptor and close it a second time.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The bytes for one character, shift sequences included; nullopt when
    // iconv cannot convert it.
    std::optional<std::string> convert(const std::string& from) {
        // Returns the descriptor to its initial shift state, so nothing left by an earlier or
        // failed conversion reaches this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string in = from;
        char out[32];
        char* in_ptr = in.data();
        std::size_t in_left = in.size();
        char* out_ptr = out;
        std::size_t out_left = sizeof out;
        // On success iconv returns the number of irreversible conversions, which may be above 0
        // for a transliteration, so only -1 counts as failure.
        if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) || in_left != 0)
            return std::nullopt;
        // A null input with an output buffer makes iconv write what it still holds and the bytes
        // that return to the initial state. A stateful charset thus shows up as more than one
        // byte.
        if (iconv(cd_, nullptr, nullptr, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
        return std::string(out, static_cast<std::size_t>(out_ptr - out));
    }

private:
    iconv_t cd_;
};

// Transliteration follows the thread's LC_CTYPE; pin it for the build.
class FixedLocale {
public:
    FixedLocale() {
        fixed_ = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        // A system without C.UTF-8 falls back to the plain C locale; if that fails too, the thread
        // keeps the locale it had.
        if (fixed_ == static_cast<locale_t>(nullptr)) fixed_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (fixed_ != static_cast<locale_t>(nullptr)) previous_ = uselocale(fixed_);
    }
    FixedLocale(const FixedLocale&) = delete;
    FixedLocale& operator=(const FixedLocale&) = delete;
    ~FixedLocale() {
        if (fixed_ == static_cast<locale_t>(nullptr)) return;
        // The thread must leave the locale before it is freed. uselocale acts on the calling
        // thread alone, so the object has to end on the thread that created it.
        uselocale(previous_);
        freelocale(fixed_);
    }

private:
    locale_t fixed_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

std::string pair(unsigned lead, unsigned second) {
    return {static_cast<char>(lead), static_cast<char>(second)};
}

}  // namespace

BuildResult build_table(const std::string& charset, bool translit) {
    const FixedLocale locale;
    Converter exact(charset);
    if (!exact.ok()) {
        if (errno == EINVAL) return {std::nullopt, "unknown character set '" + charset + "'"};
        return {std::nullopt, "cannot convert to '" + charset + "'"};
    }
    Converter loose(charset + "//TRANSLIT");
    if (translit && !loose.ok()) return {std::nullopt, "no transliteration to '" + charset + "'"};

    // Rejects wide encodings before the pair loop: UTF-16LE, for one, writes "A" as two bytes.
    const auto letter_a = exact.convert("A");
    if (!letter_a || letter_a->size() != 1)
        return {std::nullopt, "'" + charset + "' is not a single-byte character set"};

    Table table{};
    for (unsigned lead = first_lead; lead <= last_lead; ++lead) {
        for (unsigned second = first_second; second <= last_second; ++second) {
            auto bytes = exact.convert(pair(lead, second));
            // Catches multi-byte charsets that write "A" as one byte. UTF-8 itself fails at the
            // first pair, C2 80, which comes back as two bytes.
            if (bytes && bytes->size() > 1)
                return {std::nullopt, "'" + charset + "' is not a single-byte character set"};
            if (!bytes && translit) {
                bytes = loose.convert(pair(lead, second));
                if (bytes && *bytes == "?") bytes.reset();
            }
            // A longer transliteration, such as "AE" for one letter, leaves the entry at 0.
            if (bytes && bytes->size() == 1) table[table::offset(lead, second)] = static_cast<unsigned char>((*bytes)[0]);
        }
    }
    return {table, {}};
}

std::size_t mapped_count(const Table& table) {
    std::size_t count = 0;
    for (unsigned lead = first_lead; lead <= last_lead; ++lead)
        for (unsigned second = first_second; second <= last_second; ++second)
            count += table[table::offset(lead, second)] != 0;
    return count;
}

// Returns an empty list both when the charset has no such character and when iconv cannot open it.
std::vector<char32_t> beyond_two_bytes(const std::string& charset) {
    const FixedLocale locale;
    Converter decode("UTF-8", charset);
    std::vector<char32_t> found;
    if (!decode.ok()) return found;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const auto text = decode.convert(std::string(1, static_cast<char>(byte)));
        if (!text || text->size() < 3) continue;
        // More than one character for one byte: none a table could hold either.
        const auto decoded = rt::utf8::decode(*text);
        if (!decoded || decoded->length != text->size()) continue;
        const char32_t c = decoded->c;
        // Several bytes may decode to one character; the search keeps the first and so preserves
        // byte order.
        if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
    }
    return found;
}

}  // namespace mktable
