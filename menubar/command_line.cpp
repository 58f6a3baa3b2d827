// command_line.cpp: --version, --help, Qt's options passed through, the usage for everything else.
#include "menubar/command_line.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace trovefold::menubar {

namespace {

constexpr char Usage[] = "Usage: TrovefoldMenuBar [--version | --help]\n"
                         "\n"
                         "Puts Trovefold Pro into the system tray, starts TrovefoldServer beside it and opens\n"
                         "http://127.0.0.1:8765/ in the default browser. A second start asks the running\n"
                         "launcher to open the page.\n"
                         "\n"
                         "  --version   print the version and exit\n"
                         "  -h, --help  print this help and exit\n";

// The options QGuiApplication and QApplication take for themselves (with one dash or two). A session manager
// restarts programs with -session, so these must never be refused.
constexpr std::array<std::string_view, 13> QtOptionsWithValue { "platform", "platformpluginpath", "platformtheme",
    "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet",
    "name" };
constexpr std::array<std::string_view, 5> QtFlags { "reverse", "nograb", "dograb", "sync", "widgetcount" };

std::string_view optionName(std::string_view argument)
{
    if (argument.starts_with("--"))
        return argument.substr(2);
    if (argument.starts_with("-"))
        return argument.substr(1);
    return {};
}

template <std::size_t N> bool isOneOf(std::string_view name, std::array<std::string_view, N> const& names)
{
    for (std::string_view const candidate : names) {
        if (name == candidate)
            return true;
    }
    return false;
}

} // namespace

std::optional<int> handleCommandLine(int argc, char const* const* argv)
{
    for (int index = 1; index < argc; ++index) {
        std::string_view const argument = argv[index];
        std::string_view name = optionName(argument);
        if (name == "version") {
            std::printf("%s\n", LauncherVersion);
            return 0;
        }
        if (name == "help" || name == "h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        std::string_view const base = name.substr(0, name.find('='));
        if (isOneOf(base, QtOptionsWithValue)) {
            if (base.size() == name.size())
                ++index; // the value is the next argument
            continue;
        }
        if (!name.empty() && isOneOf(name, QtFlags))
            continue;
        std::fprintf(stderr, "TrovefoldMenuBar: unknown argument: %s\n\n%s", argv[index], Usage);
        return 2;
    }
    return std::nullopt;
}

} // namespace trovefold::menubar
