// command_line.h: the options of TrovefoldServer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace trovefold::server {

struct CommandLine {
    std::uint16_t port = 8765;
    std::string dataDir; ///< empty: the default data folder
    bool noBrowser = false;
    bool version = false;
};

enum class ParseOutcome : std::uint8_t {
    Run,      ///< options parsed; go on
    ShowHelp, ///< -h or --help: usage on standard error, exit status 0
    BadUsage, ///< unknown option or bad value: message and usage on standard error, exit status 2
};

struct ParsedCommandLine {
    ParseOutcome outcome = ParseOutcome::Run;
    CommandLine options;
    std::string message; ///< why the usage is shown (BadUsage), one line
};

/// Parses the arguments after the program name. Options take one or two dashes; a value follows after "=" or
/// as the next argument; boolean options take no separate value ("-no-browser", "-no-browser=false"). Parsing
/// stops at "--" or at the first argument that is not an option.
[[nodiscard]] ParsedCommandLine parseCommandLine(std::span<std::string_view const> arguments);

/// Each option with its help text.
[[nodiscard]] std::string usageText(std::string_view programName);

} // namespace trovefold::server
