// The catalogue: every text the tool shows, in German, as code page bytes
// (0x81 is "ü", 0x84 "ä", 0x94 "ö", 0x9A "Ü"), written as they stand: the
// run driver's lines, the conversion loop's warning, and the run-time
// notices. The one home of each; the tests take them from here.
#pragma once

#include <cstdint>
#include <string_view>

namespace rt {

// The text for a stop code: an error's message, "STOP" for the stop, and
// "Fehler kann nicht ausgegeben werden" for a number without a message.
std::string_view message_for(std::uint16_t stop_code);

namespace text {
// The banner: an empty line, the title, the credit with the version and its
// date, the maker's address.
inline constexpr std::string_view title = "ZOPRANT. UTF8-Zeichen in ASCII zeichen wandeln.";
inline constexpr std::string_view credit = "Aus der ZOPRANT-Werkstatt, Version ";
inline constexpr std::string_view version = "1.0";
inline constexpr std::string_view version_date = " vom 30. September 2006.";
inline constexpr std::string_view see_also = "Siehe auch https://zoprant.example/";
// The run driver's other lines and the pieces of its summary.
inline constexpr std::string_view no_name = "Es wurde kein Dateiname uebergeben.";
inline constexpr std::string_view see_documentation = "Bitte Dokumentation zu Rate ziehen!";
inline constexpr std::string_view file = "File: ";
inline constexpr std::string_view no_file = "Keine Datei vorhanden!";
inline constexpr std::string_view converted = " Zeichen umgewandelt.";
inline constexpr std::string_view zeilen = "Zeilen&:";
// The conversion loop's warning, before the two byte values.
inline constexpr std::string_view warning = "Warnung: Kein ASCII UTF8-Zeichen bei";

// The pieces of the run-time notices and the key prompt.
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
