// command_line_test.cpp: which command lines print and end, which are refused, and which start the launcher.
#include "menubar/command_line.h"

#include <gmock/gmock.h>

#include <initializer_list>
#include <optional>
#include <vector>

namespace trovefold::menubar {
namespace {

struct CommandLine {
    std::initializer_list<char const*> arguments; // after the program's name
    std::optional<int> status;                    // none: the launcher runs
};

TEST(CommandLineTest, PrintsRefusesOrRuns)
{
    CommandLine const cases[] = {
        { {}, std::nullopt },
        { { "--version" }, 0 },
        { { "-version" }, 0 },
        { { "--help" }, 0 },
        { { "-h" }, 0 },
        { { "--bogus" }, 2 },
        { { "page.html" }, 2 },
        { { "-" }, 2 },
        // Qt's own options pass, with their values, so a session manager's restart still starts the launcher.
        { { "-platform", "offscreen" }, std::nullopt },
        { { "--platform=xcb" }, std::nullopt },
        { { "-session", "1234abcd", "-reverse" }, std::nullopt },
        { { "-display", ":1", "--version" }, 0 },
        { { "-platform", "xcb", "--bogus" }, 2 },
    };
    for (CommandLine const& line : cases) {
        std::vector<char const*> argv { "TrovefoldMenuBar" };
        argv.insert(argv.end(), line.arguments.begin(), line.arguments.end());
        EXPECT_EQ(handleCommandLine(static_cast<int>(argv.size()), argv.data()), line.status)
            << ::testing::PrintToString(std::vector<char const*>(line.arguments));
    }
}

} // namespace
} // namespace trovefold::menubar
