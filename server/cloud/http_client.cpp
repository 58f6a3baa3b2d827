// http_client.cpp: the libcurl side of HttpClient. One easy handle per thread keeps its connections alive.
#include "server/cloud/http_client.h"

#include "server/core/c_handle.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "server/cloud/cancellation.h"
#include "server/cloud/url.h"
#include "server/core/ascii.h"
#include "server/core/text.h"

namespace trovefold::cloud {

namespace {

using CurlEasy = CHandle<CURL, &curl_easy_cleanup>;
using CurlHeaders = CHandle<curl_slist, &curl_slist_free_all>;

constexpr long MaxRedirects = 10;

struct Transfer {
    CancellationScope const* scope = nullptr;
    std::size_t maxBodyBytes = 0;
    bool truncated = false;
    bool headersComplete = false;
    HttpResponse response;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t const length = size * count;
    auto& body = transfer.response.body;
    std::size_t const room = transfer.maxBodyBytes - body.size();
    if (length > room) {
        body.append(data, room);
        transfer.truncated = true;
        return 0; // stops the transfer; reported as success because of `truncated`
    }
    body.append(data, length);
    return length;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t const length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or a 100 Continue) starts; only the last one counts.
        transfer.response.headers.clear();
        transfer.headersComplete = false;
        auto const space = line.find(' ');
        transfer.response.status
            = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        return length;
    }
    if (line.empty()) {
        transfer.headersComplete = transfer.response.status >= 200;
        return length;
    }
    auto const colon = line.find(':');
    if (colon != std::string_view::npos)
        transfer.response.headers.emplace_back(
            std::string(line.substr(0, colon)), std::string(text::trim(line.substr(colon + 1))));
    return length;
}

// curl calls this often during a transfer and about once a second while waiting: a closed scope aborts there.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto const& transfer = *static_cast<Transfer const*>(user);
    return transfer.scope != nullptr && transfer.scope->isCancelled() ? 1 : 0;
}

/// Scheme, host and port of an absolute URL, lower-cased, with the scheme's default port left out; empty when
/// the text is no absolute http or https URL.
std::string originOf(std::string_view url)
{
    auto const parsed = parseUrl(url);
    if (!parsed || !parsed->hasAuthority)
        return {};
    std::string const scheme = text::toLower(parsed->scheme);
    std::string host = text::toLower(parsed->host);
    if ((scheme == "http" && host.ends_with(":80")) || (scheme == "https" && host.ends_with(":443")))
        host.erase(host.rfind(':'));
    if ((scheme != "http" && scheme != "https") || host.empty())
        return {};
    return scheme + "://" + host;
}

CURL* threadHandle()
{
    // Per thread, so 8 photo workers never share a handle; reset keeps the handle's connection cache.
    thread_local CurlEasy handle;
    if (!handle)
        handle.reset(curl_easy_init());
    else
        curl_easy_reset(handle.get());
    return handle.get();
}

/// The request's headers as curl takes them. curl would add "Expect: 100-continue" for large bodies, costing a
/// round trip, and a form content type: both are switched off unless the request names them.
CurlHeaders headerListOf(HttpHeaders const& headers)
{
    CurlHeaders list;
    auto add = [&list](std::string const& line) {
        if (auto* grown = curl_slist_append(list.get(), line.c_str()); grown != nullptr) {
            static_cast<void>(list.release());
            list.reset(grown);
        }
    };
    add("Expect:");
    bool hasContentType = false;
    for (auto const& [name, value] : headers) {
        // A header value with a line break would smuggle a second header or request; drop such values.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            continue;
        if (ascii::equalsIgnoreCase(name, "content-type"))
            hasContentType = true;
        std::string line = name;
        line += value.empty() ? ";" : ": ";
        line += value;
        add(line);
    }
    if (!hasContentType)
        add("Content-Type:");
    return list;
}

/// Credentials as curl takes them: Basic is sent with the first request; negotiation lets the server's challenge
/// choose between Basic and Digest (one more round trip).
void configureAuth(CURL* curl, HttpRequest const& request, HttpAuth auth)
{
    if (!request.credentials)
        return;
    curl_easy_setopt(curl, CURLOPT_USERNAME, request.credentials->username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, request.credentials->password.c_str());
    curl_easy_setopt(
        curl, CURLOPT_HTTPAUTH, auth == HttpAuth::Basic ? CURLAUTH_BASIC : CURLAUTH_BASIC | CURLAUTH_DIGEST);
}

/// Whether a refusal asks for a scheme other than Basic (and not for Basic): then Basic was the wrong scheme, not
/// the wrong password.
bool asksForAnotherScheme(HttpResponse const& response)
{
    if (response.status != 401)
        return false;
    bool basic = false;
    bool other = false;
    for (auto const& [name, value] : response.headers) {
        if (!ascii::equalsIgnoreCase(name, "WWW-Authenticate"))
            continue;
        std::string const scheme = text::toLower(text::trim(value).substr(0, text::trim(value).find(' ')));
        basic = basic || scheme == "basic";
        other = other || scheme == "digest";
    }
    return other && !basic;
}

/// Everything about the transfer but the error buffer and the header list, which live on the caller's stack.
void configure(CURL* curl, HttpRequest const& request, Transfer& transfer, std::chrono::milliseconds timeout,
    std::chrono::milliseconds stallTimeout)
{
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Less than one byte a second for the whole stall limit is no transfer at all (curl counts in whole seconds).
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
        std::max(1L, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(stallTimeout).count())));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.redirects == RedirectPolicy::Any ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MaxRedirects);
    // Only web schemes, also after a redirect: a server must not steer us to file:// or other protocols.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    if (request.method == "GET" && request.body.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty() || request.method == "PUT" || request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            // Not a C string: its size goes with CURLOPT_POSTFIELDSIZE_LARGE just above.
            curl_easy_setopt(
                curl, CURLOPT_POSTFIELDS, request.body.data()); // NOLINT(bugprone-suspicious-stringview-data-usage)
        }
    }
}

/// Follows redirects here rather than in curl, so that every hop is checked before anything, credentials and
/// body included, is sent to it; a hop to another origin is recorded in the exchange and not taken.
CURLcode followSameOriginRedirects(
    CURL* curl, std::string current, CURLcode code, Transfer& transfer, HttpExchange& exchange)
{
    for (long hop = 0; code == CURLE_OK && hop < MaxRedirects; ++hop) {
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (location == nullptr)
            break;
        std::string next(location);
        if (!sameOrigin(current, next)) {
            exchange.refusedRedirect = std::move(next);
            break;
        }
        transfer.response = {};
        transfer.headersComplete = false;
        transfer.truncated = false;
        curl_easy_setopt(curl, CURLOPT_URL, next.c_str());
        current = std::move(next);
        code = curl_easy_perform(curl);
    }
    return code;
}

} // namespace

void initializeHttp()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool sameOrigin(std::string_view a, std::string_view b)
{
    std::string const origin = originOf(a);
    return !origin.empty() && origin == originOf(b);
}

std::string_view findHeader(HttpHeaders const& headers, std::string_view name)
{
    for (auto const& [key, value] : headers) {
        if (ascii::equalsIgnoreCase(key, name))
            return value;
    }
    return {};
}

HttpClient::HttpClient(std::chrono::milliseconds timeout, std::chrono::milliseconds stallTimeout)
    : m_timeout(timeout)
    , m_stallTimeout(stallTimeout)
{
    initializeHttp();
}

HttpClient HttpClient::withTimeout(std::chrono::milliseconds timeout) const
{
    return HttpClient(timeout, m_stallTimeout);
}

HttpExchange HttpClient::send(
    HttpRequest const& request, CancellationScope const* scope, std::size_t maxBodyBytes) const
{
    HttpExchange exchange;
    auto const prefix = request.method + " \"" + request.url + "\": ";
    if (scope != nullptr && scope->isCancelled()) {
        exchange.sendError = Error(prefix + CancellationScope::cancelledError().text(), ErrorKind::Cancelled);
        return exchange;
    }
    CURL* curl = threadHandle();
    if (curl == nullptr) {
        exchange.sendError = Error(prefix + "cannot create an HTTP handle", ErrorKind::Transport);
        return exchange;
    }

    Transfer transfer;
    transfer.scope = scope;
    transfer.maxBodyBytes = maxBodyBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlHeaders const headerList = headerListOf(request.headers);
    auto perform = [&](HttpAuth auth) {
        // Every setting again from a clean handle: curl remembers the scheme it picked last, and would offer Basic
        // once more instead of answering the server's challenge. The reset keeps the connection.
        curl_easy_reset(curl);
        transfer.response = {};
        transfer.headersComplete = false;
        transfer.truncated = false;
        configure(curl, request, transfer, m_timeout, m_stallTimeout);
        configureAuth(curl, request, auth);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
        CURLcode code = curl_easy_perform(curl);
        if (request.redirects == RedirectPolicy::SameOrigin)
            code = followSameOriginRedirects(curl, request.url, code, transfer, exchange);
        return code;
    };
    CURLcode code = perform(request.auth);
    if (code == CURLE_OK && request.credentials && request.auth == HttpAuth::Basic
        && asksForAnotherScheme(transfer.response)) {
        // A server that offers only Digest refuses Basic even with the right password: ask again the way it wants.
        exchange.refusedRedirect.clear();
        errorBuffer[0] = '\0';
        code = perform(HttpAuth::Negotiate);
        exchange.negotiatedAuth = true;
    }
    // The handle outlives this call; it must not keep pointers into our stack.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);

    bool const success = code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.truncated);
    if (!success) {
        bool const cancelled = code == CURLE_ABORTED_BY_CALLBACK && scope != nullptr && scope->isCancelled();
        std::string detail = cancelled ? CancellationScope::cancelledError().text()
                                       : (errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(code));
        Error error(prefix + detail, cancelled ? ErrorKind::Cancelled : ErrorKind::Transport);
        if (transfer.headersComplete && status > 0) {
            exchange.readError = std::move(error);
        } else {
            transfer.response.status = 0;
            exchange.sendError = std::move(error);
        }
    }
    transfer.response.truncated = transfer.truncated;
    exchange.response = std::move(transfer.response);
    return exchange;
}

} // namespace trovefold::cloud
