// google_drive.cpp: the HTTP layer of the Google Drive transport: access tokens, attempts and waits, error texts.
#include "server/cloud/google_drive.h"

#include "server/cloud/google_oauth.h"
#include "server/cloud/url.h"
#include "server/core/json.h"
#include "server/core/text.h"

namespace trovefold::cloud {

namespace {

using namespace std::chrono_literals;

std::int64_t elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool isRetriedStatus(int status)
{
    return status == 401 || status == 408 || status == 425 || status == 429 || status >= 500;
}

std::string_view reasonPhrase(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 425: return "Too Early";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 507: return "Insufficient Storage";
    default: return "";
    }
}

} // namespace

GoogleDrive::~GoogleDrive() = default;

std::shared_ptr<GoogleDrive> newGoogleDrive(std::string refreshToken, std::shared_ptr<EventLog> logger,
                                            GoogleSettings settings, GoogleDriveOptions options)
{
    std::shared_ptr<GoogleDrive> drive(new GoogleDrive());
    drive->m_refreshToken = std::move(refreshToken);
    drive->m_settings = std::move(settings);
    drive->m_client.emplace(GoogleDrive::RequestTimeout);
    drive->m_logger = std::move(logger);
    drive->m_options = std::move(options);
    return drive;
}

Error googleDriveHTTPError(int status, std::string_view body)
{
    std::string message;
    if (auto const answer = json::parse(body); answer && answer->isObject()) {
        auto const& detail = answer->get("error").get("message");
        if (detail.isString())
            message = text::trim(detail.text());
    }
    if (message.empty())
        message = reasonPhrase(status);
    return Error("Google Drive HTTP " + std::to_string(status) + ": " + message);
}

void GoogleDrive::log(std::string_view event, json::Object fields) const
{
    if (m_logger)
        m_logger->log(event, std::move(fields));
}

std::chrono::steady_clock::time_point GoogleDrive::now() const
{
    return m_options.now ? m_options.now() : std::chrono::steady_clock::now();
}

bool GoogleDrive::waitBeforeRetry(std::chrono::milliseconds delay) const
{
    if (!m_options.wait)
        return m_scope.waitFor(delay);
    m_options.wait(delay);
    return !m_scope.isCancelled();
}

void GoogleDrive::cancelActiveRequests() { m_scope.cancel(); }

void GoogleDrive::dropToken()
{
    std::lock_guard const lock(m_mutex);
    m_accessToken.clear();
}

Result<std::string> GoogleDrive::token()
{
    std::lock_guard const lock(m_mutex);
    if (!m_accessToken.empty() && now() < m_expiresAt - TokenRefreshMargin)
        return m_accessToken;
    FormFields form{{"client_id", m_settings.clientId},
                    {"refresh_token", m_refreshToken},
                    {"grant_type", "refresh_token"}};
    if (!m_settings.clientSecret.empty())
        form.emplace_back("client_secret", m_settings.clientSecret);
    auto const refreshed =
        TF_TRY(exchangeGoogleToken(m_settings, OAuthContext::within(RequestTimeout, &m_scope), std::move(form)));
    // A new refresh token in the answer is ignored: the saved one stays valid for Google's desktop clients.
    auto const lifetime =
        refreshed.expiresIn > 0 ? std::chrono::seconds(refreshed.expiresIn) : std::chrono::seconds(DefaultTokenLifetime);
    m_accessToken = refreshed.accessToken;
    m_expiresAt = now() + lifetime;
    return m_accessToken;
}

Result<GoogleDrive::Response> GoogleDrive::request(std::string_view method, std::string const& url,
                                                   std::string_view contentType, std::string_view body,
                                                   std::size_t maxBytes)
{
    int const attempts = method == "POST" ? 1 : 3;
    auto const target = safeRequestTarget(url);
    std::optional<Error> lastError;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (m_scope.isCancelled())
            return fail(CancellationScope::cancelledError());
        auto const accessToken = TF_TRY(token());
        auto fields = [&] {
            json::Object object;
            object.set("method", json::Value(method));
            object.set("target", json::Value(target));
            object.set("attempt", json::Value::integer(attempt));
            return object;
        };
        {
            auto started = fields();
            started.set("uploadBytes", json::Value::integer(static_cast<std::int64_t>(body.size())));
            log("google_drive_request_started", std::move(started));
        }
        HttpRequest httpRequest;
        httpRequest.method = method;
        httpRequest.url = url;
        httpRequest.body = body;
        httpRequest.headers = {{"Authorization", "Bearer " + accessToken}, {"Accept", "application/json"}};
        if (!contentType.empty())
            httpRequest.headers.emplace_back("Content-Type", std::string(contentType));
        auto const start = std::chrono::steady_clock::now();
        auto exchange = m_client->send(httpRequest, &m_scope, maxBytes);

        if (exchange.sendError) {
            auto const safeText = safeRequestError(&*exchange.sendError, url);
            auto failed = fields();
            failed.set("durationMs", json::Value::integer(elapsedMs(start)));
            failed.set("error", json::Value(safeText));
            log("google_drive_request_failed", std::move(failed));
            lastError = Error(formatMessage("не удалось подключиться к Google Drive: %s", safeText), exchange.sendError->kind());
        } else if (exchange.readError) {
            lastError = Error::wrap("не удалось прочитать ответ Google Drive: %w",
                                    Error(safeRequestError(&*exchange.readError, url), exchange.readError->kind()));
        } else if (int const status = exchange.response.status; status >= 200 && status <= 299) {
            auto answered = fields();
            answered.set("status", json::Value::integer(status));
            answered.set("durationMs", json::Value::integer(elapsedMs(start)));
            answered.set("downloadBytes",
                         json::Value::integer(static_cast<std::int64_t>(exchange.response.body.size())));
            log("google_drive_response", std::move(answered));
            return Response{std::move(exchange.response.body), status};
        } else {
            auto error = googleDriveHTTPError(status, exchange.response.body);
            auto failed = fields();
            failed.set("status", json::Value::integer(status));
            failed.set("durationMs", json::Value::integer(elapsedMs(start)));
            failed.set("error", json::Value(error.text()));
            log("google_drive_response_failed", std::move(failed));
            if (status == 401 && attempt == 1)
                dropToken();
            if (!isRetriedStatus(status))
                return fail(std::move(error));
            lastError = std::move(error);
        }
        if (lastError->isOrWraps(ErrorKind::Cancelled))
            return fail(std::move(*lastError));
        if (attempt < attempts && !waitBeforeRetry(attempt == 1 ? 750ms : 2000ms))
            return fail(CancellationScope::cancelledError());
    }
    return fail(std::move(*lastError));
}

} // namespace trovefold::cloud
