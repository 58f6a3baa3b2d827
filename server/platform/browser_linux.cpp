// browser_linux.cpp: openBrowser through GIO's default URI handler, with xdg-open as the fallback.
#include "server/platform/browser.h"

#include <memory>

#include <gio/gio.h>

namespace trovefold::platform {

namespace {

struct GErrorFree {
    void operator()(GError* error) const noexcept
    {
        if (error != nullptr)
            g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

} // namespace

Result<> openBrowser(std::string const& url)
{
    GError* launchError = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &launchError))
        return {};
    GErrorPtr const launchFailure(launchError);

    // An argument vector, never a shell: nothing in the URL can become a command. Without
    // G_SPAWN_DO_NOT_REAP_CHILD GLib double-forks, so no zombie is left behind.
    char xdgOpen[] = "xdg-open";
    std::string argument = url;
    char* argv[] = { xdgOpen, argument.data(), nullptr };
    GError* spawnError = nullptr;
    if (g_spawn_async(nullptr, argv, nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, nullptr, &spawnError))
        return {};
    GErrorPtr const spawnFailure(spawnError);
    return fail(std::string("cannot open a browser: ") + (spawnError != nullptr ? spawnError->message : "unknown"));
}

} // namespace trovefold::platform
