// The manual in step with the code: every code location that a notice can
// show is explained in zoprant(1), and the page explains no other.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/scratch.hpp"

namespace {

using namespace testing_support;

// The locations the code gives its call sites: "Site name{0x0049}".
std::set<std::string> locations_in(const std::string& source) {
    std::set<std::string> found;
    const std::regex site(R"(Site [a-z_]+\{0x([0-9A-Fa-f]{4})\})");
    for (std::sregex_iterator it(source.begin(), source.end(), site), end; it != end; ++it) {
        std::string hex = (*it)[1];
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        found.insert("1F35:" + hex);
    }
    return found;
}

TEST(Manual, EveryCodeLocationIsExplained) {
    std::set<std::string> in_code = locations_in(read_file(ZOPRANT_SOURCE_DIR "/app/sites.hpp"));
    const std::set<std::string> of_the_end = locations_in(read_file(ZOPRANT_SOURCE_DIR "/rt/termination.cpp"));
    in_code.insert(of_the_end.begin(), of_the_end.end());
    ASSERT_GT(in_code.size(), 20u);

    const std::string page = read_file(ZOPRANT_SOURCE_DIR "/docs/zoprant.1");
    const auto start = page.find(".SH CODE LOCATIONS");
    ASSERT_NE(start, std::string::npos);
    const auto end = page.find(".SH ", start + 1);
    const std::string section = page.substr(start, end - start);
    std::set<std::string> explained;
    const std::regex entry(R"(\.B (1F35:[0-9A-F]{4})\n([^.\n][^\n]*))");
    for (std::sregex_iterator it(section.begin(), section.end(), entry), stop; it != stop; ++it) {
        explained.insert((*it)[1]);
        EXPECT_NE(std::string((*it)[2]).find_first_of("0123456789ct"), std::string::npos) << (*it)[1] << " says nothing";
    }
    EXPECT_EQ(explained, in_code);
}

}  // namespace
