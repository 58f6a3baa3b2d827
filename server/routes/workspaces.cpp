// workspaces.cpp: the "/api/workspaces" routes: list, create, rename, delete and switch workspaces.
//
// They run without the application lock (their table entries say RouteLock::None): only a switch takes it, and
// exclusively, through Application::switchWorkspace; the registry guards itself.
#include "server/routes/handlers.h"

#include "server/app/application.h"
#include "server/core/values.h"
#include "server/data/workspace_registry.h"
#include "server/routes/answers.h"

namespace trovefold::server {

namespace {

/// The registry, or null after answering 501 when the application runs without one.
data::WorkspaceRegistry* registryOr501(RouteContext& context)
{
    auto* const registry = context.app.workspaces();
    if (registry == nullptr)
        writeErrorText(context.response, 501, data::WorkspacesUnavailableMessage);
    return registry;
}

} // namespace

void listWorkspaces(RouteContext& context)
{
    auto* const registry = registryOr501(context);
    if (registry == nullptr)
        return;
    writeJSON(context.response, 200, data::workspaceListJSON(registry->snapshot()));
}

void createWorkspace(RouteContext& context)
{
    auto* const registry = registryOr501(context);
    if (registry == nullptr)
        return;
    auto& response = context.response;
    auto body = readJSONObject(context.request, Limit64KiB);
    if (!body) {
        writeError(response, 400, body.error());
        return;
    }
    auto created = registry->create(stringVal(body->get("name")));
    if (!created) {
        writeError(response, 400, created.error());
        return;
    }
    bool const activate = boolVal(body->get("activate"));
    if (activate) {
        // The new workspace stays listed even when the switch fails; the old one simply stays active.
        if (auto switched = context.app.switchWorkspace(created->id); !switched) {
            writeError(response, 500, switched.error());
            return;
        }
    }
    json::Value answer = json::Value::newObject();
    answer.set("workspace", data::workspaceJSON(*created));
    answer.set("reload", json::Value(activate));
    writeJSON(response, 201, answer);
}

void activateWorkspace(RouteContext& context)
{
    if (registryOr501(context) == nullptr)
        return;
    if (auto switched = context.app.switchWorkspace(context.ids.id); !switched) {
        writeError(context.response, 409, switched.error());
        return;
    }
    json::Value answer = json::Value::newObject();
    answer.set("ok", json::Value(true));
    answer.set("reload", json::Value(true));
    writeJSON(context.response, 200, answer);
}

void renameWorkspace(RouteContext& context)
{
    auto* const registry = registryOr501(context);
    if (registry == nullptr)
        return;
    auto body = readJSONObject(context.request, Limit64KiB);
    if (!body) {
        writeError(context.response, 400, body.error());
        return;
    }
    auto renamed = registry->rename(context.ids.id, stringVal(body->get("name")));
    if (!renamed) {
        writeError(context.response, 400, renamed.error());
        return;
    }
    json::Value answer = json::Value::newObject();
    answer.set("workspace", data::workspaceJSON(*renamed));
    writeJSON(context.response, 200, answer);
}

void deleteWorkspace(RouteContext& context)
{
    auto* const registry = registryOr501(context);
    if (registry == nullptr)
        return;
    if (auto removed = registry->remove(context.ids.id); !removed) {
        writeError(context.response, 409, removed.error());
        return;
    }
    json::Value answer = json::Value::newObject();
    answer.set("ok", json::Value(true));
    writeJSON(context.response, 200, answer);
}

} // namespace trovefold::server
