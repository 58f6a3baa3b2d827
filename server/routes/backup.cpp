// backup.cpp: the backup download and upload routes.
#include "server/routes/handlers.h"

#include <mutex>

#include "server/app/application.h"
#include "server/backup/backup_manager.h"
#include "server/core/temporary_files.h"
#include "server/routes/answers.h"

namespace trovefold::server {

namespace {

// The manager holds only the store reference and the device id, so one per request costs nothing and always
// follows the active workspace.
backup::BackupManager managerFor(Application& app) { return backup::BackupManager(app.store(), app.deviceId()); }

} // namespace

void getBackupExport(RouteContext& context)
{
    std::lock_guard const one(context.app.backupArchiveMutex());
    auto exported = managerFor(context.app).exportBackup();
    if (!exported) {
        writeError(context.response, 500, exported.error());
        return;
    }
    if (auto importable = backup::checkImportLimits(exported->sizes); !importable) {
        writeError(context.response, 413, importable.error());
        return;
    }
    writeFile(context.response, 200, std::move(exported->archive), exported->sizes.archiveBytes, "application/zip",
        "no-store", { { "Content-Disposition", "attachment; filename=\"" + exported->fileName + "\"" } });
}

void postBackupImport(RouteContext& context)
{
    if (declaresMoreThan(context.request, backup::MaxArchiveBytes)) {
        writeErrorText(context.response, 413, backup::ArchiveTooLargeMessage);
        return;
    }
    backup::BackupManager const manager = managerFor(context.app);
    // The upload waits in a file of its own that no name refers to: it is gone with the descriptor on every way out.
    auto spooled = files::createAnonymousFile(manager.scratchFolder());
    if (!spooled) {
        writeError(context.response, 500, spooled.error());
        return;
    }
    auto const received = context.request.writeBodyTo(spooled->get(), backup::MaxArchiveBytes + 1);
    if (!received) {
        writeError(context.response, 400, received.error());
        return;
    }
    if (*received > backup::MaxArchiveBytes) {
        writeErrorText(context.response, 413, backup::ArchiveTooLargeMessage);
        return;
    }
    // Taken once the upload is in: a slow client holds up nobody.
    std::lock_guard const one(context.app.backupArchiveMutex());
    auto summary = manager.importBackup(std::move(*spooled));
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
