// backup.cpp: the backup download and upload routes.
#include "server/routes/handlers.h"

#include <mutex>

#include "server/app/application.h"
#include "server/backup/backup_manager.h"
#include "server/routes/answers.h"

namespace trovefold::server {

namespace {

// The manager holds only the store reference and the device id, so one per request costs nothing and always
// follows the active workspace.
backup::BackupManager managerFor(Application& app)
{
    return backup::BackupManager(app.store(), app.deviceId());
}

} // namespace

void exportBackupRoute(RouteContext& context)
{
    std::lock_guard const one(context.app.backupExportMutex());
    auto exported = managerFor(context.app).exportBackup();
    if (!exported) {
        writeError(context.response, 500, exported.error());
        return;
    }
    if (auto importable = backup::checkImportLimits(exported->sizes); !importable) {
        writeError(context.response, 413, importable.error());
        return;
    }
    writeBytes(context.response, 200, std::move(exported->bytes), "application/zip", "no-store",
        { { "Content-Disposition", "attachment; filename=\"" + exported->fileName + "\"" } });
}

void importBackupRoute(RouteContext& context)
{
    if (declaresMoreThan(context.request, backup::MaxArchiveBytes)) {
        writeErrorText(context.response, 413, backup::ArchiveTooLargeMessage);
        return;
    }
    auto body = context.request.readBody(backup::MaxArchiveBytes + 1);
    if (!body) {
        writeError(context.response, 400, body.error());
        return;
    }
    if (body->size() > backup::MaxArchiveBytes) {
        writeErrorText(context.response, 413, backup::ArchiveTooLargeMessage);
        return;
    }
    auto summary = managerFor(context.app).importBackup(*body);
    if (!summary) {
        writeError(context.response, 400, summary.error());
        return;
    }
    markAutoSync(context.app, context.response);
    json::Value answer = json::Value::newObject();
    answer.set("ok", json::Value(true));
    answer.set("result", *summary);
    writeJSON(context.response, 200, answer);
}

} // namespace trovefold::server
