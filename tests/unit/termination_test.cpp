/*
 * Checks how a run ends: the bytes of its notice, the message for each error number, a channel
 * closing that fails, and an addition that overflows. Most tests compare returned values alone.
 * The closing test works on real files in a scratch directory with descriptor 1 redirected to one
 * of them, and reads them once the output is restored.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string_view>

#include "rt/messages.hpp"
#include "rt/console/stream.hpp"
#include "rt/termination.hpp"
#include "support/console_capture.hpp"
#include "support/fault_injection.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;

TEST(Notices, Layout) {
    const std::string tail = " in Zeile Keine Zeilennummer in Modul ZOPRANT  an Adresse 1F35:01F2\r\n";
    // An error notice opens with one line end and STOP with two; a break has neither line ends nor
    // a position, and a normal end gives no bytes. Number 200 has no message, so the fallback text
    // precedes the same tail.
    EXPECT_EQ(rt::notice_bytes({rt::err::disk_full, {0x01F2}, 1}), "\r\nDiskette/Festplatte voll" + tail);
    EXPECT_EQ(rt::notice_bytes({rt::stop_code_stop, {0x01F2}, 1}), "\r\n\r\nSTOP" + tail);
    EXPECT_EQ(rt::notice_bytes({rt::stop_code_break, {}, 130}), "*Unterbrochen*");
    EXPECT_EQ(rt::notice_bytes({rt::stop_code_normal, {}, 0}), "");
    EXPECT_EQ(rt::notice_bytes({200, {0x01F2}, 1}), "\r\nFehler kann nicht ausgegeben werden" + tail);
    EXPECT_EQ(rt::code_location({0xBEEF}), "1F35:BEEF");
    EXPECT_EQ(rt::code_location({0x0009}), "1F35:0009");
}

// Every message of the catalogue, as code page bytes (0x81 "ü", 0x84 "ä",
// 0x94 "ö", 0x9A "Ü"); every other number has none.
TEST(Notices, CataloguedAsCodePageBytes) {
    // A hex escape takes in every hex digit that follows, so a literal is split where the next
    // letter is one: "\x9Abe" would be read as a single character.
    const std::map<int, std::string_view> catalogue{
        {6, "\x9A" "berlauf"},
        {7, "Speicherkapazit\x84t reicht nicht aus"},
        {25, "Ger\x84tefehler"},
        {52, "Falscher Dateiname oder Dateinummer"},
        {53, "Datei nicht gefunden"},
        {54, "Falscher Dateimodus"},
        {55, "Datei bereits ge\x94" "ffnet"},
        {57, "Ger\x84te-E/A-Fehler"},
        {61, "Diskette/Festplatte voll"},
        {63, "Falsche Datensatznummer"},
        {67, "Zu viele Dateien"},
        {68, "Ger\x84t nicht verf\x81gbar"},
        {70, "Zugriff nicht gestattet"},
        {71, "Diskette nicht bereit"},
        {72, "Datentr\x84gerfehler"},
        {75, "Pfad-/Datei-Zugriffsfehler"},
        {76, "Pfad nicht gefunden"},
    };
    for (int number = 1; number <= 255; ++number) {
        SCOPED_TRACE(number);
        const auto entry = catalogue.find(number);
        EXPECT_EQ(rt::message_for(static_cast<std::uint16_t>(number)),
                  entry != catalogue.end() ? entry->second : "Fehler kann nicht ausgegeben werden");
    }
    EXPECT_EQ(rt::message_for(rt::stop_code_stop), "STOP");
    EXPECT_EQ(rt::text::key_prompt, "Beliebige Taste zum Fortsetzen dr\x81" "cken");
}

// Standard output of this test process in a file for one scope.
class CaptureStdout {
public:
    // The duplicate is taken before descriptor 1 is redirected, as it is the only way back to the
    // old output.
    explicit CaptureStdout(const std::string& path) : saved_(dup(STDOUT_FILENO)) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~CaptureStdout() {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

TEST(EndSequence, AFailedClosingGetsItsOwnNoticeAndTheRestAreStillClosed) {
    ScratchDir dir;
    InDirectory in(dir.path());
    ChannelTable table;
    rt::Channels& channels = table.channels;
    channels.open_sequential("a", 2, {1});
    channels.open_sequential("b", 4, {1});
    channels.write(2, "aaa", {1});
    channels.write(4, "bbb", {1});
    int status = -1;
    {
        CaptureStdout capture(dir.file("console"));
        // The fault is set after both channels were written, so it meets the write-out at closing:
        // channel 2 loses "aaa", while channel 4 still gets "bbb" out.
        InjectFault fault({Call::write, 1, ENOSPC});
        rt::Gather output(STDOUT_FILENO);
        rt::StreamDevice device(output);
        status = rt::finish_run(rt::normal_end(), channels, device, rt::ConsoleFlags{});
    }
    EXPECT_EQ(status, 1);
    // The opens and writes passed offset 1, yet the notice shows 0F12: a failed closing is
    // reported at a location of its own.
    EXPECT_EQ(dir.read("console"),
              "\r\nDiskette/Festplatte voll in Zeile Keine Zeilennummer in Modul ZOPRANT  an Adresse 1F35:0F12\r\n");
    EXPECT_EQ(dir.read("a"), "");
    EXPECT_EQ(dir.read("b"), "bbb");
    EXPECT_FALSE(channels.is_open(2));
    EXPECT_FALSE(channels.is_open(4));
}

TEST(Overflow, AdditionsAreChecked) {
    // The largest value that fits is still returned; one more raises the overflow, carrying the
    // site passed in.
    EXPECT_EQ(rt::add_checked(2147483646, 1, {}), 2147483647);
    try {
        rt::add_checked(2147483647, 1, {0x0170});
        FAIL() << "no overflow raised";
    } catch (const rt::RunEnd& end) {
        EXPECT_EQ(end.stop_code, rt::err::overflow);
        EXPECT_EQ(end.site.offset, 0x0170);
    }
}

}  // namespace
