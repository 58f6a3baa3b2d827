// answers.cpp: "ok" and error answers, the JSON body reader and the auto-sync mark shared by the routes.
#include "server/routes/answers.h"

#include "server/app/application.h"
#include "server/cloud/webdav_errors.h"

namespace trovefold::server {

void writeError(HttpResponse& response, int status, Error const& error)
{
    writeErrorText(response, status, cloud::errorText(error));
}

void writeOK(HttpResponse& response, json::Value answer)
{
    answer.set("ok", json::Value(true));
    writeJSON(response, 200, answer);
}

Result<json::Value> readJSONObject(HttpRequest const& request, std::size_t limit)
{
    auto text = request.readBody(limit);
    if (!text)
        return fail(Error::wrap(BadJSONRequestMessage, std::move(text).error()));
    auto value = json::parse(*text);
    if (!value)
        return fail(Error::wrap(BadJSONRequestMessage, std::move(value).error()));
    if (value->isNull())
        return json::Value::newObject();
    if (!value->isObject())
        return fail(std::string(BadJSONRequestMessage));
    return *std::move(value);
}

bool markAutoSync(Application& app, HttpResponse& response)
{
    if (!app.scheduleAutoSync())
        return false;
    response.setHeader("X-Trovefold-Auto-Sync", "scheduled");
    return true;
}

} // namespace trovefold::server
