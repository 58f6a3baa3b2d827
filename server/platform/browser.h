// browser.h: opening a local address in the user's default web browser.
#pragma once

#include <string>

#include "server/core/result.h"

namespace trovefold::platform {

/// Starts the default browser on `url` without waiting for it: the desktop's default handler for the URI,
/// else "xdg-open" with the URL as its only argument (never through a shell). Fails (Plain) when neither
/// could be started; callers usually ignore that.
[[nodiscard]] Result<> openBrowser(std::string const& url);

} // namespace trovefold::platform
