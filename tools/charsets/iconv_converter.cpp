/*
 * Wraps an iconv descriptor and a thread locale as objects that release what they acquired. Each
 * conversion resets the descriptor, converts, then flushes, so calls leave nothing behind for each
 * other.
 */
#include "tools/charsets/iconv_converter.hpp"

#include <cerrno>

namespace table_maker {

Converter::Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {
    if (!ok()) open_error_ = errno;
}

Converter::~Converter() {
    if (ok()) iconv_close(cd_);
}

std::optional<std::string> Converter::convert(std::string_view from) {
    if (!ok()) return std::nullopt;
    // Null buffers put the descriptor back in its initial state, even after a failed call.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string in(from);
    // A result above 64 bytes makes iconv fail, hence nullopt.
    char out[64];
    char* in_ptr = in.data();
    std::size_t in_left = in.size();
    char* out_ptr = out;
    std::size_t out_left = sizeof out;
    if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) || in_left != 0)
        return std::nullopt;
    // Writes the closing shift sequence of a stateful charset.
    if (iconv(cd_, nullptr, nullptr, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    return std::string(out, static_cast<std::size_t>(out_ptr - out));
}

FixedLocale::FixedLocale() {
    fixed_ = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (fixed_ == static_cast<locale_t>(nullptr)) fixed_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (fixed_ != static_cast<locale_t>(nullptr)) previous_ = uselocale(fixed_);
}

FixedLocale::~FixedLocale() {
    if (fixed_ == static_cast<locale_t>(nullptr)) return;
    // The thread must leave the locale before it is freed.
    uselocale(previous_);
    freelocale(fixed_);
}

}  // namespace table_maker
