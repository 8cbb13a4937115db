// The message catalogue: the German texts of the run-time notices, as code
// page bytes (0x81 is "ü", 0x84 "ä", 0x94 "ö", 0x9A "Ü"), written as they stand.
#pragma once

#include <cstdint>
#include <string_view>

namespace rt {

// The text for a stop code: an error's message, "STOP" for the stop, and
// "Fehler kann nicht ausgegeben werden" for a number without a message.
std::string_view message_for(std::uint16_t stop_code);

namespace text {
inline constexpr std::string_view key_prompt = "Beliebige Taste zum Fortsetzen dr\x81" "cken";
inline constexpr std::string_view in = " in ";
inline constexpr std::string_view line = "Zeile ";
inline constexpr std::string_view no_line_number = "Keine Zeilennummer in ";
inline constexpr std::string_view module = "Modul ";
inline constexpr std::string_view module_name = "ZOPRANT ";  // the eight-character field
inline constexpr std::string_view at_address = " an Adresse ";
inline constexpr std::string_view stop = "STOP";
inline constexpr std::string_view interrupted = "*Unterbrochen*";
inline constexpr std::string_view unknown_error = "Fehler kann nicht ausgegeben werden";
}  // namespace text

}  // namespace rt
