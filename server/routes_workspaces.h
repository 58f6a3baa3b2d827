// routes_workspaces.h: the "/api/workspaces" routes: list, create, rename, delete and switch workspaces.
#pragma once

#include "server/api.h"

namespace trovefold::server {

class Application;

inline constexpr std::string_view WorkspaceRouteNotFoundMessage = "Метод API пространств не найден";

/// Answers one request whose path begins with "/api/workspaces". The gate has checked the token and holds no
/// application lock: only a switch takes it, exclusively, through Application::switchWorkspace.
void serveWorkspaceAPI(Application& app, HttpRequest const& request, HttpResponse& response);

} // namespace trovefold::server
