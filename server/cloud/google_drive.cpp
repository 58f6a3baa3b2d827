// google_drive.cpp: the HTTP layer of the Google Drive transport: access tokens, attempts and waits, error texts.
#include "server/cloud/google_drive.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <random>

#include "server/cloud/attempt_log.h"
#include "server/cloud/google_oauth.h"
#include "server/cloud/url.h"
#include "server/core/json.h"
#include "server/core/text.h"

namespace trovefold::cloud {

namespace {

using namespace std::chrono_literals;

// 429 is not here: rate limits have their own backoff (isDriveRateLimit).
bool isRetriedStatus(int status) { return status == 401 || status == 408 || status == 425 || status >= 500; }

std::string_view classPhrase(int status)
{
    // RFC 9110 15: the class of an unregistered code is all that can be said of it.
    switch (status / 100) {
    case 1: return "Informational";
    case 2: return "Successful";
    case 3: return "Redirection";
    case 4: return "Client Error";
    case 5: return "Server Error";
    default: return "Unknown Status";
    }
}

// A uniform random wait of at most a second: Drive's backoff adds "random_number_milliseconds", "a random number
// of milliseconds less than or equal to 1,000", so that clients refused together do not come back together.
std::chrono::milliseconds randomJitter()
{
    thread_local std::mt19937 engine { std::random_device {}() };
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1000)(engine));
}

} // namespace

std::string_view httpReasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return classPhrase(status);
    }
}

bool isDriveRateLimit(int status, std::string_view body)
{
    // "If you exceed a quota, you'll receive a 403: User rate limit exceeded HTTP status code response. Additional
    // rate limit checks on the Drive backend might also generate a 429: Too many requests response."
    if (status == 429)
        return true;
    if (status != 403)
        return false;
    auto const answer = json::parse(body);
    if (!answer || !answer->isObject())
        return false;
    for (auto const& detail : answer->get("error").get("errors").array()) {
        auto const& reason = detail.get("reason");
        if (reason.isString() && (reason.text() == "userRateLimitExceeded" || reason.text() == "rateLimitExceeded"))
            return true;
    }
    return false;
}

std::optional<std::chrono::milliseconds> retryAfterDelay(
    std::string_view value, std::chrono::system_clock::time_point now)
{
    value = text::trim(value);
    if (value.empty())
        return std::nullopt;
    if (std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t seconds = 0;
        auto const [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (error != std::errc() || end != value.data() + value.size())
            return std::nullopt;
        return std::chrono::seconds(seconds);
    }
    // The IMF-fixdate every sender must use ("Sun, 06 Nov 1994 08:49:37 GMT").
    std::tm parts {};
    std::string const copy(value);
    char const* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    if (end == nullptr || *end != '\0')
        return std::nullopt;
    auto const at = std::chrono::system_clock::from_time_t(timegm(&parts));
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(at - now), std::chrono::milliseconds(0));
}

GoogleDrive::~GoogleDrive() = default;

std::shared_ptr<GoogleDrive> newGoogleDrive(
    std::string refreshToken, std::shared_ptr<EventLog> logger, GoogleSettings settings, GoogleDriveOptions options)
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
        message = httpReasonPhrase(status);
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
    FormFields form { { "client_id", m_settings.clientId }, { "refresh_token", m_refreshToken },
        { "grant_type", "refresh_token" } };
    if (!m_settings.clientSecret.empty())
        form.emplace_back("client_secret", m_settings.clientSecret);
    auto const refreshed
        = TF_TRY(exchangeGoogleToken(m_settings, OAuthContext::within(RequestTimeout, &m_scope), std::move(form)));
    // A new refresh token in the answer is ignored: the saved one stays valid for Google's desktop clients.
    auto const lifetime = refreshed.expiresIn > 0 ? std::chrono::seconds(refreshed.expiresIn)
                                                  : std::chrono::seconds(DefaultTokenLifetime);
    m_accessToken = refreshed.accessToken;
    m_expiresAt = now() + lifetime;
    return m_accessToken;
}

std::chrono::milliseconds GoogleDrive::jitter() const
{
    return std::min(m_options.jitter ? m_options.jitter() : randomJitter(), std::chrono::milliseconds(1000));
}

std::pair<std::chrono::milliseconds, std::uint64_t> GoogleDrive::gateWait() const
{
    std::lock_guard const lock(m_gateMutex);
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(m_gateOpensAt - now());
    return { std::max(left, std::chrono::milliseconds(0)), m_gateGeneration };
}

void GoogleDrive::closeGate(std::uint64_t generation, std::optional<std::chrono::milliseconds> retryAfter)
{
    std::lock_guard const lock(m_gateMutex);
    if (generation == m_gateGeneration) {
        ++m_gateGeneration;
        ++m_rateLimitStreak;
    }
    // "wait 1 + random_number_milliseconds and retry the request. If the request fails, wait 2 +
    // random_number_milliseconds ... and so on, up to a maximum_backoff time" of "typically 32 or 64 seconds";
    // the random part is added by each waiter.
    auto backoff = std::chrono::milliseconds(MaxBackoff);
    if (m_rateLimitStreak <= 6)
        backoff = std::min(backoff, std::chrono::milliseconds(std::chrono::seconds(1 << (m_rateLimitStreak - 1))));
    auto const pause = retryAfter.value_or(backoff);
    m_gateOpensAt = std::max(m_gateOpensAt, now() + pause);
}

void GoogleDrive::openGate()
{
    std::lock_guard const lock(m_gateMutex);
    m_rateLimitStreak = 0;
}

Result<GoogleDrive::Response> GoogleDrive::request(std::string_view method, std::string const& url,
    std::string_view contentType, std::string_view body, std::size_t maxBytes)
{
    Call call;
    call.method = method;
    call.url = url;
    call.contentType = contentType;
    call.body = body;
    call.maxBytes = maxBytes;
    auto answer = send(call);
    if (!answer)
        return fail(std::move(answer.error().error));
    return std::move(*answer);
}

std::expected<GoogleDrive::Response, GoogleDrive::Failure> GoogleDrive::send(Call const& call)
{
    int const attempts = call.repeat == Repeat::Never || call.method == "POST" ? 1 : 3;
    auto const failed
        = [](Error error, int status = 0) { return std::unexpected(Failure { std::move(error), status }); };
    std::optional<Error> lastError;
    std::chrono::milliseconds rateLimitWaits { 0 };
    int failures = 0;
    for (int sent = 1;; ++sent) {
        // A closed gate holds back every call of the transport, not only the one that was refused.
        auto [pause, generation] = gateWait();
        if (pause > std::chrono::milliseconds(0)) {
            auto const wait = pause + jitter();
            if (rateLimitWaits + wait > RateLimitBudget)
                return failed(lastError ? std::move(*lastError) : googleDriveHTTPError(429, {}));
            rateLimitWaits += wait;
            if (!waitBeforeRetry(wait))
                return failed(CancellationScope::cancelledError());
            // The request goes out in whatever generation the gate has reached meanwhile.
            generation = gateWait().second;
        }
        if (m_scope.isCancelled())
            return failed(CancellationScope::cancelledError());
        auto accessToken = token();
        if (!accessToken)
            return failed(std::move(accessToken).error());
        AttemptLog const attemptLog(m_logger.get(), "google_drive", call.method, call.url, sent, call.body.size());
        HttpRequest httpRequest;
        httpRequest.method = call.method;
        httpRequest.url = call.url;
        httpRequest.body = call.body;
        httpRequest.headers = { { "Authorization", "Bearer " + *accessToken }, { "Accept", "application/json" } };
        if (!call.contentType.empty())
            httpRequest.headers.emplace_back("Content-Type", std::string(call.contentType));
        httpRequest.headers.insert(httpRequest.headers.end(), call.headers.begin(), call.headers.end());
        auto exchange = m_client->send(httpRequest, &m_scope, call.maxBytes);
        int const status = exchange.response.status;

        if (exchange.sendError) {
            auto const safeText = safeRequestError(&*exchange.sendError, call.url);
            attemptLog.sendFailed(safeText);
            lastError = Error(
                formatMessage("не удалось подключиться к Google Drive: %s", safeText), exchange.sendError->kind());
        } else if (exchange.readError) {
            lastError = Error::wrap("не удалось прочитать ответ Google Drive: %w",
                Error(safeRequestError(&*exchange.readError, call.url), exchange.readError->kind()));
        } else if ((status >= 200 && status <= 299) || (call.alsoAnswers != 0 && status == call.alsoAnswers)) {
            attemptLog.answered(status, exchange.response.body.size());
            openGate();
            return Response { std::move(exchange.response.body), status, std::move(exchange.response.headers) };
        } else {
            auto error = googleDriveHTTPError(status, exchange.response.body);
            if (isDriveRateLimit(status, exchange.response.body)) {
                // "use an exponential backoff algorithm and try again later": a refused request did nothing, so
                // any method may be sent again once the gate opens. The gate closes before anything else is done,
                // so the other workers stop as soon as the refusal is known.
                closeGate(generation,
                    retryAfterDelay(
                        findHeader(exchange.response.headers, "Retry-After"), std::chrono::system_clock::now()));
                attemptLog.answerFailed(status, error.text());
                lastError = std::move(error);
                continue;
            }
            attemptLog.answerFailed(status, error.text());
            if (status == 401 && failures == 0)
                dropToken();
            if (!isRetriedStatus(status) || attempts == 1)
                return failed(std::move(error), status);
            lastError = std::move(error);
        }
        if (lastError->isOrWraps(ErrorKind::Cancelled))
            return failed(std::move(*lastError));
        if (++failures == attempts)
            return failed(std::move(*lastError));
        if (!waitBeforeRetry(failures == 1 ? 750ms : 2000ms))
            return failed(CancellationScope::cancelledError());
    }
}

} // namespace trovefold::cloud
