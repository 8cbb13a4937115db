/*
 * Maps a stop code to its text through one switch, returning views of string literals, so the
 * caller frees nothing and the text outlives the call.
 */
#include "rt/messages.hpp"

#include "rt/base/run_end.hpp"

namespace rt {

std::string_view message_for(std::uint16_t stop_code) {
    switch (stop_code) {
    case stop_code_stop: return text::stop;
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the b
    // would join \x9A. In "Ger\x84tefehler" the t is no hex digit, so that one stays whole.
    case err::overflow: return "\x9A" "berlauf";
    case err::out_of_memory: return "Speicherkapazit\x84t reicht nicht aus";
    case err::device_fault: return "Ger\x84tefehler";
    case err::bad_channel: return "Falscher Dateiname oder Dateinummer";
    case err::file_not_found: return "Datei nicht gefunden";
    case err::bad_mode: return "Falscher Dateimodus";
    case err::already_open: return "Datei bereits ge\x94" "ffnet";
    case err::device_io: return "Ger\x84te-E/A-Fehler";
    case err::disk_full: return "Diskette/Festplatte voll";
    case err::bad_record: return "Falsche Datensatznummer";
    case err::too_many_files: return "Zu viele Dateien";
    case err::device_unavailable: return "Ger\x84t nicht verf\x81gbar";
    case err::access_denied: return "Zugriff nicht gestattet";
    case err::not_ready: return "Diskette nicht bereit";
    case err::medium_error: return "Datentr\x84gerfehler";
    case err::path_access: return "Pfad-/Datei-Zugriffsfehler";
    case err::path_not_found: return "Pfad nicht gefunden";
    default: return text::unknown_error;
    }
}

}  // namespace rt
