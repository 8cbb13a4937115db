// One iconv descriptor, and the fixed locale that makes iconv's answers the
// same for every user.
#pragma once

#include <iconv.h>
#include <locale.h>

#include <optional>
#include <string>
#include <string_view>

namespace table_maker {

// Converts one character (or a few bytes) at a time, from the state after a
// reset, so that no character's result depends on the one before.
class Converter {
public:
    Converter(const std::string& to, const std::string& from);
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter();

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // The errno of a failed open (EINVAL: iconv knows no such conversion).
    int open_error() const { return open_error_; }

    // The bytes for `from`, shift sequences included; nullopt when iconv
    // cannot convert all of it.
    std::optional<std::string> convert(std::string_view from);

private:
    iconv_t cd_;
    int open_error_ = 0;
};

// Transliteration follows the thread's LC_CTYPE: pinned to C.UTF-8 for the
// life of this object, on this thread only.
class FixedLocale {
public:
    FixedLocale();
    FixedLocale(const FixedLocale&) = delete;
    FixedLocale& operator=(const FixedLocale&) = delete;
    ~FixedLocale();

private:
    locale_t fixed_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace table_maker
