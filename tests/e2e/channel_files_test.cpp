// A channel's file that is no regular file, on the built program: a FIFO or
// a socket is refused at once (an open that waited for the other end would
// hold the run), a device is used as it is.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "app/sites.hpp"
#include "rt/termination.hpp"
#include "support/expect.hpp"
#include "support/run_binary.hpp"
#include "support/scratch.hpp"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// Runs the built zoprant in a scratch directory where one of its channel files is a FIFO, a socket
// or a symlink to a device. For a FIFO or a socket it expects the access error of the site that
// opens that file, status 1 and a quick end; for the device it expects a silent run with status 0.
// Every run is quiet (/q), so the console holds nothing but such an error.
std::string access_error(rt::Site site) { return notice("Pfad-/Datei-Zugriffsfehler", rt::code_location(site)); }

bool make_socket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name needs a closing zero in sun_path, so one that fills the array exactly is refused
    // too; the zeroed address supplies that byte.
    if (path.size() >= sizeof address.sun_path) return false;
    path.copy(address.sun_path, path.size());
    // It is bind that makes the socket's file, and the file outlives the close below, so the run
    // finds a socket that nobody serves.
    const bool made = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return made;
}

TEST(ChannelFiles, AFifoOrSocketAsAChannelsFileIsRefusedAtOnce) {
    struct Case {
        const char* name;
        rt::Site site;
    };
    for (const Case c : {Case{"zoprant.bin", app::site::open_table}, Case{"zoprant.out", app::site::open_output},
                         Case{"zoprant.tmp", app::site::open_copy_records}}) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (fifo ? " a FIFO" : " a socket"));
            ScratchDir dir;
            dir.write("brief.txt", "Hallo");
            if (fifo) {
                ASSERT_EQ(mkfifo(dir.file(c.name).c_str(), 0644), 0);
            } else if (!make_socket(dir.file(c.name))) {
                GTEST_SKIP() << "the scratch path is too long for a socket";
            }
            RunOptions options;
            options.timeout_seconds = 10;
            const auto start = Clock::now();
            const RunResult run = run_program(zoprant_binary(), {"brief.txt", "/q"}, dir.path(), options);
            // Two seconds lie well below the timeout of ten, so a run that hung until it was
            // stopped fails here as well.
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
            EXPECT_EQ(run.out, access_error(c.site));
            EXPECT_EQ(run.exit_status, 1);
        }
    }
}

TEST(ChannelFiles, ADeviceBehindASymlinkIsUsedAsItIs) {
    ScratchDir dir;
    dir.write("brief.txt", "Hallo");
    ASSERT_EQ(symlink("/dev/null", dir.file("zoprant.out").c_str()), 0);
    const RunResult run = run_program(zoprant_binary(), {"brief.txt", "/q"}, dir.path());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.exit_status, 0);
}

}  // namespace
