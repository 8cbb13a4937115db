// The catalogue, held to its bytes: every text the tool shows is the DOS
// tool's, code page bytes and blanks as they stand. The other tests take the
// texts from the catalogue; this one says what they must be.
#include <gtest/gtest.h>

#include <string_view>

#include "rt/base/run_end.hpp"
#include "rt/messages.hpp"

namespace {

// One row: name appears only in the failure message, text is what the catalogue holds, and bytes
// is what it has to hold.
struct Text {
    const char* name;
    std::string_view text;
    std::string_view bytes;
};

TEST(Texts, EachIsTheDosToolsByteForByte) {
    namespace text = rt::text;
    // Blanks at either end belong to a text. Set in a row, " in ", "Zeile ", "Keine Zeilennummer
    // in ", "Modul ", "ZOPRANT " and " an Adresse " spell the tail of a notice, with two blanks
    // after the module name.
    for (const Text t : {
             Text{"title", text::title, "ZOPRANT. UTF8-Zeichen in ASCII zeichen wandeln."},
             Text{"credit", text::credit, "Aus der ZOPRANT-Werkstatt, Version "},
             Text{"version", text::version, "1.0"},
             Text{"version date", text::version_date, " vom 30. September 2006."},
             Text{"see also", text::see_also, "Siehe auch https://zoprant.example/"},
             Text{"no name", text::no_name, "Es wurde kein Dateiname uebergeben."},
             Text{"see documentation", text::see_documentation, "Bitte Dokumentation zu Rate ziehen!"},
             Text{"file", text::file, "File: "},
             Text{"no file", text::no_file, "Keine Datei vorhanden!"},
             Text{"converted", text::converted, " Zeichen umgewandelt."},
             Text{"Zeilen", text::zeilen, "Zeilen&:"},
             Text{"warning", text::warning, "Warnung: Kein ASCII UTF8-Zeichen bei"},
             Text{"key prompt", text::key_prompt, "Beliebige Taste zum Fortsetzen dr\x81" "cken"},
             Text{"in", text::in, " in "},
             Text{"line", text::line, "Zeile "},
             Text{"no line number", text::no_line_number, "Keine Zeilennummer in "},
             Text{"module", text::module, "Modul "},
             Text{"module name", text::module_name, "ZOPRANT "},
             Text{"at address", text::at_address, " an Adresse "},
             Text{"stop", text::stop, "STOP"},
             Text{"interrupted", text::interrupted, "*Unterbrochen*"},
             Text{"unknown error", text::unknown_error, "Fehler kann nicht ausgegeben werden"},
         }) {
        // The comparison covers length as well as content, so a lost trailing blank fails. EXPECT
        // lets the remaining rows run after a failure.
        EXPECT_EQ(t.text, t.bytes) << t.name;
    }
    // Seven letters and one blank make up the eight.
    EXPECT_EQ(rt::text::module_name.size(), 8u) << "the module name field is eight characters";
}

TEST(Texts, EachErrorHasItsMessage) {
    struct Message {
        int number;
        std::string_view bytes;
    };
    // The last two rows differ from the rest: 0x9006 is a stop code with a text of its own, and 99
    // is a number without a message, which gets the fallback.
    for (const Message m : {
             // The split keeps the b of "berlauf" out of the escape; "\x84t" further down needs
             // none, because t is not a hex digit.
             Message{6, "\x9A" "berlauf"},
             Message{7, "Speicherkapazit\x84t reicht nicht aus"},
             Message{25, "Ger\x84tefehler"},
             Message{52, "Falscher Dateiname oder Dateinummer"},
             Message{53, "Datei nicht gefunden"},
             Message{54, "Falscher Dateimodus"},
             Message{55, "Datei bereits ge\x94" "ffnet"},
             Message{57, "Ger\x84te-E/A-Fehler"},
             Message{61, "Diskette/Festplatte voll"},
             Message{63, "Falsche Datensatznummer"},
             Message{67, "Zu viele Dateien"},
             Message{68, "Ger\x84t nicht verf\x81gbar"},
             Message{70, "Zugriff nicht gestattet"},
             Message{71, "Diskette nicht bereit"},
             Message{72, "Datentr\x84gerfehler"},
             Message{75, "Pfad-/Datei-Zugriffsfehler"},
             Message{76, "Pfad nicht gefunden"},
             Message{0x9006, "STOP"},
             Message{99, "Fehler kann nicht ausgegeben werden"},
         }) {
        // The cast loses nothing: the largest number here, 0x9006 or 36870, fits 16 unsigned bits,
        // though not 16 signed ones.
        EXPECT_EQ(rt::message_for(static_cast<std::uint16_t>(m.number)), m.bytes) << m.number;
    }
}

}  // namespace
