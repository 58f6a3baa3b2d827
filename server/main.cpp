// main.cpp: TrovefoldServer: options, data folder, application, serving until quit.
#include <cstdio>
#include <string_view>
#include <vector>

#include "server/app/application.h"
#include "server/runtime/command_line.h"
#include "server/runtime/data_directory.h"
#include "server/runtime/data_folder_lock.h"
#include "server/runtime/desktop_runtime.h"
#include "server/runtime/startup_log.h"

namespace {

constexpr std::string_view Version = "1.0.0";

} // namespace

int main(int argc, char** argv)
{
    using namespace trovefold::server;

    // Before any thread exists, so that every thread inherits the mask and only the watcher takes the signals.
    blockQuitSignals();

    std::vector<std::string_view> const arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto const parsed = parseCommandLine(arguments);
    std::string_view const program = argc > 0 ? argv[0] : "TrovefoldServer";
    switch (parsed.outcome) {
    case ParseOutcome::ShowHelp: std::fputs(usageText(program).c_str(), stderr); return 0;
    case ParseOutcome::BadUsage:
        std::fprintf(stderr, "%s\n%s", parsed.message.c_str(), usageText(program).c_str());
        return 2;
    case ParseOutcome::Run: break;
    }
    auto const& options = parsed.options;
    if (options.version) {
        std::printf("%.*s\n", static_cast<int>(Version.size()), Version.data());
        return 0;
    }

    // Start failures are logged, never shown: the launcher sees the process end and reports it. The log goes to
    // the temporary folder until the data folder is known.
    std::filesystem::path logRoot = fallbackLogRoot();
    return runLoggingStartFailures(logRoot, [&]() -> int {
        std::filesystem::path dataRoot = options.dataDir;
        if (dataRoot.empty()) {
            auto resolved = resolveDefaultDataDirectory();
            if (!resolved) {
                logStartup(logRoot, resolved.error().text());
                return 0;
            }
            dataRoot = *resolved;
        }
        logRoot = dataRoot;
        auto const folderLock = lockDataFolder(dataRoot);
        if (!folderLock) {
            logStartup(dataRoot, folderLock.error().text());
            return 0;
        }

        auto app = Application::open(std::string(Version), dataRoot);
        if (!app) {
            logStartup(dataRoot, app.error().text());
            return 0;
        }
        auto const browser = options.noBrowser ? OpenBrowser::No : OpenBrowser::Yes;
        if (auto served = runDesktop(**app, dataRoot, options.port, browser); !served)
            logStartup(dataRoot, served.error().text());
        return 0;
    });
}
