/*
 * Builds tables through iconv and answers what a charset could offer for characters its table
 * lacks. make_table does the conversion into the caller's storage, and build_table wraps it for
 * callers that want a result object. Alternatives keeps three converters open for repeated
 * questions: it transliterates into the charset or to ASCII, and reads charset bytes back as
 * UTF-8.
 */
#include "tools/charsets/charset_table.hpp"

#include <algorithm>
#include <cerrno>

#include "tools/charsets/iconv_converter.hpp"

namespace table_maker {
namespace {

std::string pair(unsigned lead, unsigned second) {
    return {static_cast<char>(lead), static_cast<char>(second)};
}

}  // namespace

std::string make_table(const std::string& charset, bool translit, Table& table, bool* ascii_kept) {
    // Clearing first means the early error returns already leave the table all 0; only the return
    // inside the loop has to clear again.
    table.fill(0);
    const FixedLocale locale;
    Converter exact(charset, "UTF-8");
    if (!exact.ok()) {
        if (exact.open_error() == EINVAL) return "unknown character set '" + charset + "'";
        return "cannot convert to '" + charset + "'";
    }
    Converter loose(charset + "//TRANSLIT", "UTF-8");
    if (translit && !loose.ok()) return "no transliteration to '" + charset + "'";

    const std::string not_single_byte = "'" + charset + "' is not a single-byte character set";
    const auto letter_a = exact.convert("A");
    if (!letter_a || letter_a->size() != 1) return not_single_byte;

    for (unsigned lead = first_lead; lead <= last_lead; ++lead) {
        for (unsigned second = first_second; second <= last_second; ++second) {
            const std::string character = pair(lead, second);
            // A failed and an empty conversion both become "", so either one goes on to the
            // transliteration.
            std::string bytes = exact.convert(character).value_or(std::string());
            if (bytes.size() > 1) {
                // Earlier pairs may already be stored when a multi-byte result turns up.
                table.fill(0);
                return not_single_byte;
            }
            if (bytes.empty() && translit) {
                bytes = loose.convert(character).value_or(std::string());
                if (bytes == "?") bytes.clear();  // a stand-in, no transliteration
            }
            if (bytes.size() == 1) table[table::offset(lead, second)] = static_cast<unsigned char>(bytes[0]);
        }
    }
    // Reached only on success: after an error *ascii_kept still has the value the caller gave it.
    if (ascii_kept != nullptr) {
        // A character that cannot be converted gives nullopt, which compares unequal and so counts
        // as not kept.
        const auto same = [&](char c) { return exact.convert(std::string(1, c)) == std::string(1, c); };
        *ascii_kept = same('\t') && same('\n') && same('\r');
        // Stops at the first mismatch. An EBCDIC charset passes the one-byte test for "A" but
        // fails here or at the control characters, since its byte for "A" is 0xC1 and not 0x41.
        for (char c = ' '; c <= '~' && *ascii_kept; ++c) *ascii_kept = same(c);
    }
    return {};
}

BuildResult build_table(const std::string& charset, bool translit) {
    BuildResult result;
    result.table.emplace();
    result.error = make_table(charset, translit, *result.table, nullptr);
    // Keeps the result to one of two states: a table with no error text, or an error text with no
    // table.
    if (!result.error.empty()) result.table.reset();
    return result;
}

std::size_t mapped_count(const Table& table) {
    // The visitor does nothing, as for_each_mapped already returns the count.
    return for_each_mapped(table, [](unsigned, unsigned, unsigned) {});
}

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
        if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(c);
    }
    return found;
}

// Members are initialized in their declaration order, locale_ first, and destroyed in reverse. The
// locale is therefore pinned before the converters open and outlasts them.
Alternatives::Alternatives(const std::string& charset)
    : locale_(std::make_unique<FixedLocale>()),
      translit_(std::make_unique<Converter>(charset + "//TRANSLIT", "UTF-8")),
      back_(std::make_unique<Converter>("UTF-8", charset)),
      ascii_(std::make_unique<Converter>("ASCII//TRANSLIT", "UTF-8")) {}

// Defined here because the header only forward-declares Converter and FixedLocale, and unique_ptr
// needs the complete types to delete them.
Alternatives::~Alternatives() = default;

std::optional<std::string> Alternatives::as_text(unsigned char byte) const {
    // 0 marks an unmapped entry, so it is not decoded as a NUL character.
    if (byte == 0) return std::nullopt;
    return back_->convert(std::string(1, static_cast<char>(byte)));
}

std::optional<std::string> Alternatives::iconv_translit(char32_t c) const {
    const auto text = translit_text(c);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Goes to the charset and back: for ISO-8859-1 the euro sign becomes the bytes "EUR", which are
// then decoded to UTF-8. Bytes that do not decode give nullopt as well.
std::optional<std::string> Alternatives::translit_text(char32_t c) const {
    const auto bytes = translit_->convert(rt::utf8::text(c));
    if (!bytes) return std::nullopt;
    // An empty success means iconv dropped the character, which must stay distinct from a failure;
    // iconv_translit merges the two.
    if (bytes->empty()) return std::string();
    return back_->convert(*bytes);
}

// Needs no way back through back_, since ASCII output is already valid UTF-8.
std::optional<std::string> Alternatives::ascii_text(char32_t c) const { return ascii_->convert(rt::utf8::text(c)); }

}  // namespace table_maker
