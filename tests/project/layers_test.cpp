// The layers of the sources, as the folders tell them: each file includes
// only from its own folder and from the folders below it, so the arrows of
// the architecture point one way and no two layers know each other.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// The layer of a path from the top of the sources ("rt/files/channels.hpp"
// is "rt/files"; the files at the top of rt/ are "rt"; app/ and tools/ have
// folders of layers too).
std::string layer_of(const std::string& path) {
    const auto first = path.find('/');
    if (first == std::string::npos) return path;
    const std::string folder = path.substr(0, first);
    if (folder != "rt" && folder != "app" && folder != "tools") return folder;
    const auto second = path.find('/', first + 1);
    return second == std::string::npos ? folder : path.substr(0, second);
}

TEST(Layers, EveryIncludePointsDownward) {
    const std::map<std::string, std::set<std::string>> may_include{
        {"rt/base", {"rt/base"}},
        {"rt/sys", {"rt/base", "rt/sys"}},
        {"rt/output", {"rt/base", "rt/sys", "rt/output"}},
        {"rt/files", {"rt/base", "rt/sys", "rt/output", "rt/files"}},
        {"rt/console", {"rt/base", "rt/sys", "rt/output", "rt/console"}},
        {"rt", {"rt/base", "rt/sys", "rt/output", "rt/files", "rt/console", "rt"}},
        {"table", {"rt/base", "rt/sys", "rt/output", "rt/files", "table"}},
        {"app/kernels", {"table", "app/kernels"}},
        {"app", {"rt/base", "rt/sys", "rt/output", "rt/files", "rt/console", "rt", "table", "app/kernels", "app"}},
        // The table maker shares the seam, the coder and the table format,
        // nothing of the tool's run.
        {"tools/streams", {"rt/base", "rt/sys", "tools/streams"}},
        {"tools/charsets", {"rt/base", "rt/sys", "table", "tools/charsets"}},
        {"tools/tables", {"rt/base", "rt/sys", "table", "tools/streams", "tools/charsets", "tools/tables"}},
        {"tools/check", {"rt/base", "rt/sys", "table", "tools/streams", "tools/charsets", "tools/check"}},
        {"tools/fit", {"rt/base", "rt/sys", "table", "tools/streams", "tools/charsets", "tools/check", "tools/fit"}},
        {"tools", {"rt/base", "rt/sys", "table", "tools/streams", "tools/charsets", "tools/tables", "tools/check",
                   "tools/fit", "tools"}},
    };
    const std::regex include(R"(#include "([a-z_]+/[^"]+)\")");
    const fs::path top = ZOPRANT_SOURCE_DIR;
    int files = 0;
    for (const auto& folder : {"rt", "app", "table", "tools"}) {
        for (const auto& entry : fs::recursive_directory_iterator(top / folder)) {
            const std::string ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".hpp") continue;
            const std::string path = fs::relative(entry.path(), top).string();
            const std::string layer = layer_of(path);
            ASSERT_TRUE(may_include.count(layer)) << path << " is in no layer";
            const std::string source = read_file(entry.path().string());
            for (std::sregex_iterator it(source.begin(), source.end(), include), end; it != end; ++it) {
                const std::string target = (*it)[1];
                if (!fs::exists(top / target)) continue;
                EXPECT_TRUE(may_include.at(layer).count(layer_of(target))) << path << " includes " << target;
            }
            ++files;
        }
    }
    // The maker takes only the format of the table, not its lookup (which reads through channels).
    for (const auto& entry : fs::recursive_directory_iterator(top / "tools")) {
        if (!entry.is_regular_file()) continue;
        const std::string source = read_file(entry.path().string());
        EXPECT_EQ(source.find("table/lookup.hpp"), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 0);
}

TEST(Layers, TheToolsRunTakesNoStreamsOfTheLibrary) {
    // A string or file stream brings the C++ library's locales into the
    // tool: four times its size, and a slower start of every run.
    const std::regex stream(R"(#include <(sstream|iostream|fstream|istream|ostream|locale|iomanip|regex)>)");
    const fs::path top = ZOPRANT_SOURCE_DIR;
    for (const auto& folder : {"rt", "app", "table"}) {
        for (const auto& entry : fs::recursive_directory_iterator(top / folder)) {
            const std::string ext = entry.path().extension();
            if (ext != ".cpp" && ext != ".hpp") continue;
            const std::string source = read_file(entry.path().string());
            EXPECT_FALSE(std::regex_search(source, stream)) << entry.path() << " includes a stream of the library";
        }
    }
}

}  // namespace
