// photos.cpp: the photo routes of the JSON API.
#include "server/routes/handlers.h"

#include <string>
#include <vector>

#include "server/app/application.h"
#include "server/core/image_mime.h"
#include "server/core/values.h"
#include "server/inventory/inventory.h"
#include "server/inventory/photos.h"
#include "server/routes/answers.h"

namespace trovefold::server {

void postItemPhotos(RouteContext& context)
{
    auto const request = readJSONObject(context.request, Limit270MiB);
    if (!request) {
        writeError(context.response, 400, request.error());
        return;
    }
    json::Value const& list = request->get("photos");
    if (!list.isArray()) {
        writeErrorText(context.response, 400, "photos должно быть массивом");
        return;
    }
    std::vector<std::string> payloads;
    payloads.reserve(list.array().size());
    for (json::Value const& element : list.array())
        payloads.push_back(stringVal(element));
    auto added = inventory::addPhotos(context.app.inventory(), context.ids.id, payloads);
    if (!added) {
        writeError(context.response, 400, added.error());
        return;
    }
    markAutoSync(context.app, context.response);
    json::Array photos;
    for (json::Value& record : *added)
        photos.push_back(std::move(record));
    json::Value answer = json::Value::newObject();
    answer.set("photos", json::Value(std::move(photos)));
    writeJSON(context.response, 201, answer);
}

void getPhoto(RouteContext& context)
{
    auto bytes = inventory::readLivePhoto(context.app.inventory(), context.ids.id);
    if (!bytes) {
        writeError(context.response, 404, bytes.error());
        return;
    }
    std::string const type = detectImageMIME(*bytes);
    writeBytes(context.response, 200, *std::move(bytes), type, "private, max-age=300");
}

void deletePhoto(RouteContext& context)
{
    auto const deleted = inventory::deletePhoto(context.app.inventory(), context.ids.id);
    if (!deleted) {
        writeError(context.response, 400, deleted.error());
        return;
    }
    markAutoSync(context.app, context.response);
    json::Value answer = json::Value::newObject();
    answer.set("ok", true);
    writeJSON(context.response, 200, answer);
}

} // namespace trovefold::server
