// One pass over a text read as UTF-8: every non-ASCII character in it, how
// often and where it first stands, and every place that is no UTF-8, each
// seen as the tool sees those bytes (a pair it looks up, a byte it copies,
// a last lead that it drops).
//
// The survey walks the bytes exactly as the tool pairs them: a character of
// two to four bytes is a pair of its first two bytes (the lead is above 193)
// and continuation bytes that the tool copies; a byte above 193 that starts
// no character pairs with whatever follows it. So the pairs of a survey are
// exactly the pairs a conversion of the same bytes looks up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace table_maker {

struct Place {
    std::uint64_t line = 0;    // from 1
    std::uint64_t column = 0;  // from 1; characters for a character, bytes for a place that is no UTF-8
};

struct Seen {
    std::uint64_t count = 0;
    Place first;
};

// What the tool does with bytes that are no UTF-8.
enum class NotUtf8 {
    pair,     // a byte above 193 and the byte after it: looked up as a pair
    copied,   // a byte of 193 or less: copied as it stands
    dropped,  // a byte above 193 at the very end: dropped
};

struct BadPlace {
    Place at;           // line and byte
    std::string bytes;  // the pair, or the one byte
    NotUtf8 what = NotUtf8::copied;
};

struct SurveyedCharacter {
    char32_t c = 0;
    Seen seen;
};

struct SurveyedPair {  // a pair the tool makes of bytes that are no UTF-8
    unsigned lead = 0, second = 0;
    Seen seen;
};

struct Survey {
    std::uint64_t bytes = 0;
    std::uint64_t non_ascii = 0;                  // occurrences of non-ASCII characters
    std::vector<SurveyedCharacter> characters;    // the non-ASCII ones, by code point
    std::vector<SurveyedPair> bad_pairs;          // by lead, then second
    std::uint64_t bad_count = 0;                  // places that are no UTF-8
    std::vector<BadPlace> bad_places;             // the first `bad_places_kept` of them
};

inline constexpr std::size_t bad_places_kept = 10;

// A text opened for its survey, through the system-call seam; closed with
// the object (standard input stays open).
class TextFile {
public:
    TextFile() = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile();

    // Opens `path` ("-": standard input). Returns an error text for the
    // user, empty on success.
    std::string open(const std::string& path);

    // The length of an opened regular file, known before it is read;
    // nullopt for a stream.
    std::optional<std::uint64_t> regular_bytes() const { return regular_bytes_; }

    // Reads the opened text once, to its end. Returns an error text for the
    // user, empty on success.
    std::string survey(Survey& survey);

private:
    std::string path_;
    int fd_ = -1;
    std::optional<std::uint64_t> regular_bytes_;
};

}  // namespace table_maker
