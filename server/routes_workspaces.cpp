// routes_workspaces.cpp: the workspace routes and their path rules.
#include "server/routes_workspaces.h"

#include <vector>

#include "server/application.h"
#include "server/core/values.h"
#include "server/url.h"
#include "server/workspaces.h"

namespace trovefold::server {

namespace {

constexpr std::string_view CollectionPath = "/api/workspaces";

/// The raw path after "/api/workspaces/" split at "/", each piece decoded once (an encoded "/" stays inside its
/// piece); nullopt when a piece cannot be decoded.
std::optional<std::vector<std::string>> pathPieces(std::string_view rest)
{
    std::vector<std::string> pieces;
    while (true) {
        auto const slash = rest.find('/');
        auto decoded = percentDecode(rest.substr(0, slash));
        if (!decoded)
            return std::nullopt;
        pieces.push_back(std::move(*decoded));
        if (slash == std::string_view::npos)
            return pieces;
        rest.remove_prefix(slash + 1);
    }
}

void listWorkspaces(WorkspaceManager& registry, HttpResponse& response)
{
    writeJSON(response, 200, workspaceListJSON(registry.snapshot()));
}

void createWorkspace(Application& app, WorkspaceManager& registry, HttpRequest const& request, HttpResponse& response)
{
    auto body = readJSONObject(request, Limit64KiB);
    if (!body) {
        writeError(response, 400, body.error());
        return;
    }
    auto created = registry.create(stringVal(body->get("name")));
    if (!created) {
        writeError(response, 400, created.error());
        return;
    }
    bool const activate = boolVal(body->get("activate"));
    if (activate) {
        // The new workspace stays listed even when the switch fails; the old one simply stays active.
        if (auto switched = app.switchWorkspace(created->id); !switched) {
            writeError(response, 500, switched.error());
            return;
        }
    }
    json::Value answer = json::Value::newObject();
    answer.set("workspace", workspaceJSON(*created));
    answer.set("reload", json::Value(activate));
    writeJSON(response, 201, answer);
}

void activateWorkspace(Application& app, std::string const& id, HttpResponse& response)
{
    if (auto switched = app.switchWorkspace(id); !switched) {
        writeError(response, 409, switched.error());
        return;
    }
    json::Value answer = json::Value::newObject();
    answer.set("ok", json::Value(true));
    answer.set("reload", json::Value(true));
    writeJSON(response, 200, answer);
}

void renameWorkspace(WorkspaceManager& registry, std::string const& id, HttpRequest const& request,
    HttpResponse& response)
{
    auto body = readJSONObject(request, Limit64KiB);
    if (!body) {
        writeError(response, 400, body.error());
        return;
    }
    auto renamed = registry.rename(id, stringVal(body->get("name")));
    if (!renamed) {
        writeError(response, 400, renamed.error());
        return;
    }
    json::Value answer = json::Value::newObject();
    answer.set("workspace", workspaceJSON(*renamed));
    writeJSON(response, 200, answer);
}

void deleteWorkspace(WorkspaceManager& registry, std::string const& id, HttpResponse& response)
{
    if (auto removed = registry.remove(id); !removed) {
        writeError(response, 409, removed.error());
        return;
    }
    json::Value answer = json::Value::newObject();
    answer.set("ok", json::Value(true));
    writeJSON(response, 200, answer);
}

} // namespace

void serveWorkspaceAPI(Application& app, HttpRequest const& request, HttpResponse& response)
{
    auto* const registry = app.workspaces();
    if (registry == nullptr) {
        writeErrorText(response, 501, WorkspacesUnavailableMessage);
        return;
    }
    if (request.path == CollectionPath) {
        if (request.method == "GET") {
            listWorkspaces(*registry, response);
            return;
        }
        if (request.method == "POST") {
            createWorkspace(app, *registry, request, response);
            return;
        }
        writeErrorText(response, 404, WorkspaceRouteNotFoundMessage);
        return;
    }

    std::string_view const rawPath = request.rawPath;
    std::string const prefix = std::string(CollectionPath) + "/";
    auto pieces = rawPath.starts_with(prefix) ? pathPieces(rawPath.substr(prefix.size())) : std::nullopt;
    if (!pieces || pieces->size() > 2 || pieces->front().empty()) {
        writeErrorText(response, 404, WorkspaceRouteNotFoundMessage);
        return;
    }
    auto const& id = pieces->front();
    std::string const action = pieces->size() == 2 ? (*pieces)[1] : std::string();
    if (request.method == "POST" && action == "activate") {
        activateWorkspace(app, id, response);
        return;
    }
    if (request.method == "PUT" && action.empty()) {
        renameWorkspace(*registry, id, request, response);
        return;
    }
    if (request.method == "DELETE" && action.empty()) {
        deleteWorkspace(*registry, id, response);
        return;
    }
    writeErrorText(response, 404, WorkspaceRouteNotFoundMessage);
}

} // namespace trovefold::server
