// routes_backup.h: the backup download and upload routes.
#pragma once

#include "server/api.h"

namespace trovefold::server {

/// GET /api/backup/export: the whole workspace as a ZIP download.
void exportBackupRoute(RouteContext& context);
/// POST /api/backup/import: the raw ZIP body (at most 700 MiB) merged into the workspace.
void importBackupRoute(RouteContext& context);

} // namespace trovefold::server
