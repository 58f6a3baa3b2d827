// storage.cpp: disk use, the cache clean-up and the reset of this device's local data.
#include "server/routes/handlers.h"

#include "server/app/application.h"
#include "server/app/storage.h"
#include "server/routes/answers.h"

namespace trovefold::server {

void getStorage(RouteContext& context)
{
    auto storage = calculateStorageSnapshot(context.app.store());
    if (!storage) {
        writeError(context.response, 500, storage.error());
        return;
    }
    writeJSON(context.response, 200, *storage);
}

void postCacheClear(RouteContext& context)
{
    writeOKOrError(context.response, 500, clearTemporaryStorage(context.app.store()));
}

void postLocalDataReset(RouteContext& context)
{
    writeOKOrError(context.response, 409, context.app.syncEngine().resetLocal());
}

} // namespace trovefold::server
