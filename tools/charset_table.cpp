#include "charset_table.hpp"

#include <iconv.h>
#include <locale.h>

#include <cerrno>

namespace mktable {
namespace {

// One iconv descriptor, closed on every way out.
class Converter {
public:
    explicit Converter(const std::string& to) : cd_(iconv_open(to.c_str(), "UTF-8")) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The bytes for one UTF-8 character, shift sequences included; nullopt
    // when iconv cannot convert it.
    std::optional<std::string> convert(const std::string& utf8) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string in = utf8;
        char out[32];
        char* in_ptr = in.data();
        std::size_t in_left = in.size();
        char* out_ptr = out;
        std::size_t out_left = sizeof out;
        if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) || in_left != 0)
            return std::nullopt;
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
        if (fixed_ == static_cast<locale_t>(nullptr)) fixed_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (fixed_ != static_cast<locale_t>(nullptr)) previous_ = uselocale(fixed_);
    }
    FixedLocale(const FixedLocale&) = delete;
    FixedLocale& operator=(const FixedLocale&) = delete;
    ~FixedLocale() {
        if (fixed_ == static_cast<locale_t>(nullptr)) return;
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

    const auto letter_a = exact.convert("A");
    if (!letter_a || letter_a->size() != 1)
        return {std::nullopt, "'" + charset + "' is not a single-byte character set"};

    Table table{};
    for (unsigned lead = first_lead; lead <= last_lead; ++lead) {
        for (unsigned second = first_second; second <= last_second; ++second) {
            auto bytes = exact.convert(pair(lead, second));
            if (bytes && bytes->size() > 1)
                return {std::nullopt, "'" + charset + "' is not a single-byte character set"};
            if (!bytes && translit) {
                bytes = loose.convert(pair(lead, second));
                if (bytes && *bytes == "?") bytes.reset();
            }
            if (bytes && bytes->size() == 1) table[entry_offset(lead, second)] = static_cast<unsigned char>((*bytes)[0]);
        }
    }
    return {table, {}};
}

}  // namespace mktable
