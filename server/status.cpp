// status.cpp: the status report.
#include "server/status.h"

#include "server/application.h"

namespace trovefold::server {

json::Value statusObject(Application& app)
{
    // TODO: "counts", "cloud", "syncStatus" and "workspace" join as the inventory, credentials, sync engine and
    // workspace registry arrive.
    json::Value status = json::Value::newObject();
    status.set("version", json::Value(app.version()));
    status.set("deviceId", json::Value(app.deviceID()));
    status.set("dataDirectory", json::Value(app.workspaceRoot().string()));
    status.set("preferences", preferencesJSON(app.preferences().load()));
    return status;
}

} // namespace trovefold::server
