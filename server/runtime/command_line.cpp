// command_line.cpp: option parsing with one or two dashes and "=" or separate values.
#include "server/runtime/command_line.h"

#include <charconv>
#include <optional>

namespace trovefold::server {

namespace {

std::optional<bool> parseBoolean(std::string_view text)
{
    for (std::string_view const yes : { "1", "t", "T", "true", "TRUE", "True" }) {
        if (text == yes)
            return true;
    }
    for (std::string_view const no : { "0", "f", "F", "false", "FALSE", "False" }) {
        if (text == no)
            return false;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> parsePort(std::string_view text)
{
    unsigned value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

ParsedCommandLine badUsage(std::string message)
{
    ParsedCommandLine parsed;
    parsed.outcome = ParseOutcome::BadUsage;
    parsed.message = std::move(message);
    return parsed;
}

} // namespace

ParsedCommandLine parseCommandLine(std::span<std::string_view const> arguments)
{
    ParsedCommandLine parsed;
    auto& options = parsed.options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument.size() < 2 || argument.front() != '-')
            break;
        if (argument == "--")
            break;
        std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
        if (name.empty() || name.front() == '-' || name.front() == '=')
            return badUsage("bad flag syntax: " + std::string(argument));
        std::optional<std::string_view> value;
        if (auto const eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }

        if (name == "h" || name == "help") {
            parsed.outcome = ParseOutcome::ShowHelp;
            return parsed;
        }
        if (name == "no-browser" || name == "version") {
            bool flag = true;
            if (value) {
                auto const boolean = parseBoolean(*value);
                if (!boolean)
                    return badUsage("invalid boolean value \"" + std::string(*value) + "\" for -" + std::string(name));
                flag = *boolean;
            }
            (name == "version" ? options.version : options.noBrowser) = flag;
            continue;
        }
        if (name == "port" || name == "data-dir") {
            if (!value) {
                if (i + 1 >= arguments.size())
                    return badUsage("flag needs an argument: -" + std::string(name));
                value = arguments[++i];
            }
            if (name == "data-dir") {
                options.dataDir = std::string(*value);
                continue;
            }
            auto const port = parsePort(*value);
            if (!port)
                return badUsage("invalid value \"" + std::string(*value) + "\" for flag -port");
            options.port = *port;
            continue;
        }
        return badUsage("flag provided but not defined: -" + std::string(name));
    }
    return parsed;
}

std::string usageText(std::string_view programName)
{
    std::string out = "Usage of " + std::string(programName) + ":\n";
    out += "  -data-dir string\n"
           "    \toverride the default user data directory\n"
           "  -no-browser\n"
           "    \tdo not open a browser\n"
           "  -port int\n"
           "    \tlocal HTTP port (default 8765)\n"
           "  -version\n"
           "    \tshow version\n";
    return out;
}

} // namespace trovefold::server
