// command_line_test.cpp: option forms, values, help and bad usage.
#include "server/runtime/command_line.h"

#include <vector>

#include <gtest/gtest.h>

namespace trovefold::server {
namespace {

ParsedCommandLine parse(std::vector<std::string_view> const& arguments) { return parseCommandLine(arguments); }

TEST(CommandLineTest, AcceptsOneOrTwoDashesAndBothValueForms)
{
    struct Case {
        std::vector<std::string_view> arguments;
        std::uint16_t port;
        char const* dataDir;
        bool noBrowser;
        bool version;
    };
    Case const cases[] = {
        { {}, 8765, "", false, false },
        { { "--port", "9000" }, 9000, "", false, false },
        { { "-port=9001" }, 9001, "", false, false },
        { { "--data-dir=/tmp/x y", "-no-browser" }, 8765, "/tmp/x y", true, false },
        { { "-data-dir", "rel/dir", "--no-browser" }, 8765, "rel/dir", true, false },
        { { "--no-browser=false", "-version" }, 8765, "", false, true },
        { { "--version=true", "--port", "0" }, 0, "", false, true },
        // A value that looks like an option is still the value.
        { { "--data-dir", "-weird" }, 8765, "-weird", false, false },
        // Parsing stops at "--" and at the first argument that is not an option.
        { { "--no-browser", "--", "--version" }, 8765, "", true, false },
        { { "stray", "--version" }, 8765, "", false, false },
    };
    for (auto const& [arguments, port, dataDir, noBrowser, version] : cases) {
        auto const parsed = parse(arguments);
        SCOPED_TRACE(arguments.empty() ? "(none)" : std::string(arguments.front()));
        ASSERT_EQ(parsed.outcome, ParseOutcome::Run) << parsed.message;
        EXPECT_EQ(parsed.options.port, port);
        EXPECT_EQ(parsed.options.dataDir, dataDir);
        EXPECT_EQ(parsed.options.noBrowser, noBrowser);
        EXPECT_EQ(parsed.options.version, version);
    }
}

TEST(CommandLineTest, HelpAndBadUsage)
{
    for (std::string_view const help : { "-h", "--h", "-help", "--help" })
        EXPECT_EQ(parse({ "--no-browser", help, "--bogus" }).outcome, ParseOutcome::ShowHelp) << help;

    struct Case {
        std::vector<std::string_view> arguments;
        char const* message;
    };
    Case const cases[] = {
        { { "--bogus" }, "flag provided but not defined: -bogus" },
        { { "--port" }, "flag needs an argument: -port" },
        { { "--port", "http" }, "invalid value \"http\" for flag -port" },
        { { "--port=70000" }, "invalid value \"70000\" for flag -port" },
        { { "--port=-1" }, "invalid value \"-1\" for flag -port" },
        { { "--no-browser=maybe" }, "invalid boolean value \"maybe\" for -no-browser" },
        { { "---port=1" }, "bad flag syntax: ---port=1" },
    };
    for (auto const& [arguments, message] : cases) {
        auto const parsed = parse(arguments);
        EXPECT_EQ(parsed.outcome, ParseOutcome::BadUsage) << arguments.front();
        EXPECT_EQ(parsed.message, message);
    }
}

TEST(CommandLineTest, UsageListsEveryOptionWithItsHelp)
{
    auto const usage = usageText("TrovefoldServer");
    for (char const* text :
        { "-port int", "local HTTP port", "-data-dir string", "override the default user data directory", "-no-browser",
            "do not open a browser", "-version", "show version" })
        EXPECT_NE(usage.find(text), std::string::npos) << text;
}

} // namespace
} // namespace trovefold::server
