// answers.h: the answers every route shares: "ok" answers, errors as user messages, the JSON body reader and
// the auto-sync mark.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/core/json.h"
#include "server/core/result.h"
#include "server/http/message.h"
#include "server/routes/route.h"

namespace trovefold::server {

class Application;
struct AccountFailure;

inline constexpr std::string_view BadJSONRequestMessage = "Некорректный JSON-запрос";

/// {"error": userMessage(error)} with `status`.
void writeError(HttpResponse& response, int status, Error const& error);

/// The error of a cloud-account use case with its step's status: 400 refused, 500 storage, 502 unreachable,
/// 409 conflict.
void writeAccountFailure(HttpResponse& response, AccountFailure const& failure);

/// {"ok": true} with the members of `answer` (an object).
void writeOK(HttpResponse& response, json::Value answer = json::Value::newObject());

/// {"ok": true} when `outcome` succeeded, otherwise its error with `failureStatus`.
template <class T> void writeOKOrError(HttpResponse& response, int failureStatus, Result<T> const& outcome)
{
    if (outcome)
        writeOK(response);
    else
        writeError(response, failureStatus, outcome.error());
}

/// {"ok": true} when the account use case succeeded, otherwise its failure.
template <class T> void writeOKOrFailure(HttpResponse& response, std::expected<T, AccountFailure> const& outcome)
{
    if (outcome)
        writeOK(response);
    else
        writeAccountFailure(response, outcome.error());
}

/// {"ok": true, "email": <email>} for an account that was signed in or saved, otherwise its failure.
void writeAccountEmail(HttpResponse& response, std::expected<std::string, AccountFailure> const& email);

/// Reads a body of at most `limit` bytes holding one JSON object (null reads as an empty object); every failure
/// is BadJSONRequestMessage.
[[nodiscard]] Result<json::Value> readJSONObject(HttpRequest const& request, std::size_t limit);

/// readJSONObject on the request of `context`; on failure answers 400 and returns nullopt.
[[nodiscard]] std::optional<json::Value> readBody(RouteContext& context, std::size_t limit);

/// True when the request declares a Content-Length beyond `limit`, so a big upload is refused before a byte is read.
[[nodiscard]] bool declaresMoreThan(HttpRequest const& request, std::size_t limit);

/// Application::scheduleAutoSync(), and when it scheduled, the header "X-Trovefold-Auto-Sync: scheduled" that
/// tells the page to follow the progress. Call with the application lock held (any route does).
bool markAutoSync(Application& app, HttpResponse& response);

} // namespace trovefold::server
