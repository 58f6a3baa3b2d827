// answers.h: the answers every route shares: "ok" answers, errors as user messages, the JSON body reader and
// the auto-sync mark.
#pragma once

#include <cstddef>
#include <string_view>

#include "server/core/json.h"
#include "server/core/result.h"
#include "server/http/message.h"

namespace trovefold::server {

class Application;

inline constexpr std::string_view BadJSONRequestMessage = "Некорректный JSON-запрос";

/// {"error": cloud::errorText(error)} with `status`.
void writeError(HttpResponse& response, int status, Error const& error);

/// {"ok": true} with the members of `answer` (an object).
void writeOK(HttpResponse& response, json::Value answer = json::Value::newObject());

/// {"ok": true} when `outcome` succeeded, otherwise its error with `failureStatus`.
template <class T>
void writeOKOrError(HttpResponse& response, int failureStatus, Result<T> const& outcome)
{
    if (outcome)
        writeOK(response);
    else
        writeError(response, failureStatus, outcome.error());
}

/// Reads a body of at most `limit` bytes holding one JSON object (null reads as an empty object); every failure
/// is BadJSONRequestMessage.
[[nodiscard]] Result<json::Value> readJSONObject(HttpRequest const& request, std::size_t limit);

/// Application::scheduleAutoSync(), and when it scheduled, the header "X-Trovefold-Auto-Sync: scheduled" that
/// tells the page to follow the progress. Call with the application lock held (any route does).
bool markAutoSync(Application& app, HttpResponse& response);

} // namespace trovefold::server
