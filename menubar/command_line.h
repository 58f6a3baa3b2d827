// command_line.h: the launcher's own options, settled before anything is shown or started.
#pragma once

#include <optional>

namespace trovefold::menubar {

inline constexpr char LauncherVersion[] = "1.0.0";

/// Reads the command line before Qt opens a display, so it works without one. --version and --help print to
/// standard output and give 0; anything that is neither those nor one of Qt's own options (-platform, -display,
/// -session, ...) prints the usage to standard error and gives 2. Otherwise none: the launcher runs.
[[nodiscard]] std::optional<int> handleCommandLine(int argc, char const* const* argv);

} // namespace trovefold::menubar
