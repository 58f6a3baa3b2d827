// webdav_client.cpp: the HTTP layer of the WebDAV transport: attempts and waits, listings, atomic uploads.
#include "server/cloud/webdav.h"

#include <thread>

#include "server/cloud/attempt_log.h"
#include "server/cloud/multistatus.h"
#include "server/cloud/url.h"
#include "server/cloud/webdav_errors.h"
#include "server/core/ids.h"
#include "server/core/text.h"

namespace trovefold::cloud {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view UserAgent = "TrovefoldDesktop/0.2.0";

std::vector<std::chrono::milliseconds> attemptWaits(std::string_view method, std::string_view provider)
{
    bool const retried
        = method == "GET" || method == "PUT" || method == "MKCOL" || method == "DELETE" || method == "PROPFIND";
    if (!retried)
        return {};
    if (provider == "jianguoyun")
        return { 400ms, 900ms, 1800ms, 3500ms, 6500ms };
    return { 750ms, 2000ms };
}

int statusOf(Error const& error)
{
    auto const* info = error.kind() == ErrorKind::HttpStatus ? error.httpInfo() : nullptr;
    return info == nullptr ? 0 : info->status;
}

bool cannotMove(int status) { return status == 400 || status == 405 || status == 409 || status == 501; }

std::string trimTrailingSlashes(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

HttpHeaders propfindHeaders(std::string_view depth)
{
    return { { "Content-Type", "application/xml; charset=utf-8" }, { "Depth", std::string(depth) } };
}

} // namespace

void WebDAV::log(std::string_view event, json::Object fields) const
{
    if (m_logger)
        m_logger->log(event, std::move(fields));
}

bool WebDAV::waitCancellable(std::chrono::milliseconds delay) const
{
    if (!m_options.wait)
        return m_scope.waitFor(delay);
    m_options.wait(delay);
    return !m_scope.isCancelled();
}

HttpClient WebDAV::client() const { return *m_client; }

Result<HttpResponse> WebDAV::request(std::string_view method, std::string_view url, std::string_view body,
    HttpHeaders const& headers, std::initializer_list<int> accepted, std::size_t readLimit)
{
    auto const waits = attemptWaits(method, m_provider);
    int const attempts = static_cast<int>(waits.size()) + 1;
    for (int attempt = 1;; ++attempt) {
        if (m_scope.isCancelled())
            return fail(CancellationScope::cancelledError());
        auto result = requestOnce(method, url, body, headers, accepted, attempt, readLimit);
        if (result || attempt == attempts || !isTransientError(result.error(), m_provider))
            return result;
        auto const delay = waits[static_cast<std::size_t>(attempt - 1)];
        json::Object fields;
        fields.set("method", json::Value(method));
        fields.set("target", json::Value(safeRequestTarget(url)));
        fields.set("nextAttempt", json::Value::integer(attempt + 1));
        fields.set("delayMs", json::Value::integer(delay.count()));
        fields.set("error", json::Value(result.error().text()));
        log("webdav_retry_scheduled", std::move(fields));
        if (!waitCancellable(delay))
            return fail(CancellationScope::cancelledError());
    }
}

HttpRequest WebDAV::buildRequest(
    std::string_view method, std::string_view url, std::string_view body, HttpHeaders const& headers) const
{
    HttpRequest httpRequest;
    httpRequest.method = method;
    httpRequest.url = url;
    httpRequest.body = body;
    // The credentials go to the account's server only: never along a redirect to another scheme, host or port,
    // which would also send a PUT's whole body there again.
    httpRequest.redirects = RedirectPolicy::SameOrigin;
    httpRequest.credentials = m_credentials;
    httpRequest.auth = m_negotiateAuth.load() ? HttpAuth::Negotiate : HttpAuth::Basic;
    httpRequest.headers.emplace_back("User-Agent", UserAgent);
    httpRequest.headers.emplace_back("Accept", "*/*");
    for (auto const& [name, value] : headers) {
        std::erase_if(httpRequest.headers,
            [&](auto const& header) { return text::toLower(header.first) == text::toLower(name); });
        httpRequest.headers.emplace_back(name, value);
    }
    return httpRequest;
}

Result<HttpResponse> WebDAV::requestOnce(std::string_view method, std::string_view url, std::string_view body,
    HttpHeaders const& headers, std::initializer_list<int> accepted, int attempt, std::size_t readLimit)
{
    if (!sameOrigin(url, m_rootURL))
        return fail(formatMessage(
            "Адрес %s не относится к серверу WebDAV этой учётной записи; запрос не отправлен", safeRequestTarget(url)));
    AttemptLog const attemptLog(m_logger.get(), "webdav", method, url, attempt, body.size());

    auto exchange = client().send(
        buildRequest(method, url, body, headers), &m_scope, readLimit == 0 ? m_options.limits.otherBytes : readLimit);
    if (exchange.negotiatedAuth)
        m_negotiateAuth = true;
    if (exchange.sendError) {
        auto const safeText = safeRequestError(&*exchange.sendError, url);
        attemptLog.sendFailed(safeText);
        return fail(
            newWebDAVTransportError(formatMessage("Не удалось подключиться к %s: %s", { m_serviceName, safeText }),
                exchange.sendError->kind() == ErrorKind::Cancelled));
    }
    int const status = exchange.response.status;
    if (exchange.readError) {
        auto const safeText = safeRequestError(&*exchange.readError, url);
        attemptLog.answerFailed(status, safeText);
        return fail(
            newWebDAVTransportError(formatMessage("Не удалось прочитать ответ %s: %s", { m_serviceName, safeText }),
                exchange.readError->kind() == ErrorKind::Cancelled));
    }
    attemptLog.answered(status, exchange.response.body.size());
    if (!exchange.refusedRedirect.empty())
        return fail(formatMessage("%s перенаправил запрос на другой адрес (%s); запросы с учётными данными "
                                  "отправляются только на сервер этой учётной записи",
            { m_serviceName, safeRequestTarget(exchange.refusedRedirect) }));
    if (std::find(accepted.begin(), accepted.end(), status) != accepted.end())
        return std::move(exchange.response);
    return fail(newHTTPStatusError(m_serviceName, status, exchange.response.body, method));
}

Result<std::vector<RemoteFile>> WebDAV::listFolder(std::string_view url)
{
    auto const& limits = m_options.limits;
    auto const response
        = TF_TRY(request("PROPFIND", url, PropfindBody, propfindHeaders("1"), { 200, 207 }, limits.listingBytes + 1));
    auto const tooLarge = [&] {
        return fail(formatMessage("Сервер WebDAV вернул слишком большой список папки %s (больше %s записей или %s МиБ)",
            { safeRequestTarget(url), std::to_string(limits.listingEntries),
                std::to_string(limits.listingBytes / (1024 * 1024)) }));
    };
    if (response.truncated)
        return tooLarge();
    auto responses = parseMultistatus(response.body, limits.listingEntries + 1);
    if (responses && responses->size() > limits.listingEntries)
        return tooLarge();
    if (!responses)
        return fail(Error::wrap("Сервер WebDAV вернул некорректный список: %w", std::move(responses).error()));
    auto const folder = parseUrl(url);
    auto const root = parseUrl(m_rootURL);
    if (!folder || !root)
        return fail("invalid WebDAV folder URL " + safeRequestTarget(url));
    auto const ownPath = trimTrailingSlashes(folder->path());

    std::vector<RemoteFile> files;
    for (auto const& entry : *responses) {
        if (entry.href.empty())
            continue;
        // Servers answer with relative paths, absolute paths or full URLs; all are references against the root.
        auto resolved = resolveUrl(*root, entry.href);
        if (!resolved)
            continue;
        // A full URL of another scheme, host or port (a proxy that answers in http, or a hostile listing) counts
        // by its path only: the entry is read from the account's server, where the credentials belong.
        if (!sameOrigin(resolved->toString(), m_rootURL)) {
            Url onRoot = *root;
            onRoot.rawPath = resolved->rawPath;
            onRoot.hasQuery = false;
            onRoot.query.clear();
            resolved = std::move(onRoot);
        }
        auto const path = trimTrailingSlashes(resolved->path());
        if (path == ownPath)
            continue;
        DavProps props;
        if (auto const* chosen = chooseProps(entry); chosen != nullptr)
            props = chosen->props;
        RemoteFile file;
        file.name = props.displayName;
        if (file.name.empty())
            file.name = path.substr(path.rfind('/') + 1);
        Url clean = *resolved;
        clean.hasFragment = false;
        clean.hasUserInfo = false;
        file.url = clean.toString();
        if (props.collection && !file.url.ends_with('/'))
            file.url.push_back('/');
        file.collection = props.collection;
        file.etag = props.etag;
        file.modified = props.lastModified;
        file.size = props.contentLength;
        file.sizeKnown = props.hasContentLength;
        files.push_back(std::move(file));
    }
    return files;
}

Result<std::vector<RemoteFile>> WebDAV::listFolderOrNil(std::string_view url)
{
    auto files = listFolder(url);
    if (files)
        return files;
    auto const* http = files.error().findHttpStatus();
    if (http != nullptr && http->httpInfo() != nullptr) {
        auto const& info = *http->httpInfo();
        bool const ancestorsMissing = m_provider == "jianguoyun" && info.status == 409
            && text::toLower(info.body).find("ancestorsnotfound") != std::string::npos;
        if (info.status == 404 || ancestorsMissing)
            return std::vector<RemoteFile> {};
    }
    return files;
}

Result<std::string> WebDAV::download(std::string_view url)
{
    // Only snapshots are downloaded by URL; one byte past the limit tells the caller that the file is too large.
    auto response = TF_TRY(request("GET", url, {}, {}, { 200 }, m_options.limits.snapshotBytes + 1));
    return std::move(response.body);
}

Result<std::optional<std::string>> WebDAV::downloadOrNil(std::string_view url)
{
    auto response = request("GET", url, {}, {}, { 200 }, m_options.limits.photoBytes + 1);
    if (response)
        return std::optional<std::string>(std::move(response->body));
    if (statusOf(response.error()) == 404)
        return std::optional<std::string>();
    return fail(std::move(response).error());
}

Result<> WebDAV::ensureFolder(std::string_view url)
{
    TF_TRY(request("MKCOL", url, {}, {}, { 200, 201, 204, 301, 405 }));
    return {};
}

Result<bool> WebDAV::resourceExists(std::string_view url)
{
    auto const response = TF_TRY(request("PROPFIND", url, PropfindBody, propfindHeaders("0"), { 200, 207, 404 }));
    return response.status != 404;
}

Result<std::optional<DavProps>> WebDAV::resourceProps(std::string_view url)
{
    auto const response = TF_TRY(request("PROPFIND", url, PropfindBody, propfindHeaders("0"), { 200, 207, 404 }));
    if (response.status == 404)
        return std::optional<DavProps>();
    auto const responses = parseMultistatus(response.body, 1);
    if (!responses)
        return fail(Error::wrap("Сервер WebDAV вернул некорректный список: %w", responses.error()));
    DavProps props;
    if (!responses->empty()) {
        if (auto const* chosen = chooseProps(responses->front()); chosen != nullptr)
            props = chosen->props;
    }
    return std::optional<DavProps>(std::move(props));
}

Result<bool> WebDAV::moveTookEffect(
    std::string_view temporary, std::string_view target, std::size_t length, std::string_view uploadedETag)
{
    // The target alone proves nothing: after the first run it always exists, holding the previous version.
    if (TF_TRY(resourceExists(temporary)))
        return false;
    auto const props = TF_TRY(resourceProps(target));
    if (!props || props->collection || props->contentLength != static_cast<std::int64_t>(length))
        return false;
    return uploadedETag.empty() || props->etag.empty() || props->etag == uploadedETag;
}

Result<> WebDAV::verifyStored(std::string_view target, std::size_t length)
{
    auto const props = TF_TRY(resourceProps(target));
    auto const parsed = parseUrl(target);
    std::string name = parsed ? parsed->path() : std::string(target);
    name.erase(0, name.rfind('/') + 1);
    if (!props || props->collection)
        return fail(formatMessage("%s подтвердил сохранение файла %s, но файла в папке нет. Возможно, папка доступна "
                                  "только для чтения",
            { m_serviceName, name }));
    // A server that reports no length cannot be checked; its answer has to be believed.
    if (props->hasContentLength && props->contentLength != static_cast<std::int64_t>(length))
        return fail(formatMessage("%s подтвердил сохранение файла %s, но сохранил %s байт из %s. Возможно, хранилище "
                                  "заполнено или папка доступна только для чтения",
            { m_serviceName, name, std::to_string(props->contentLength), std::to_string(length) }));
    return {};
}

void WebDAV::removeTemporary(std::string_view url)
{
    if (!m_scope.isCancelled()) {
        static_cast<void>(request("DELETE", url, {}, {}, { 200, 202, 204, 404 }));
        return;
    }
    // The transport is closed for good after a cancellation, but the file is ours and nobody else would ever
    // remove it: one short request outside the closed scope, logged by nobody (the run logs its cancellation).
    static_cast<void>(client()
            .withTimeout(CleanupTimeout)
            .send(buildRequest("DELETE", url, {}, {}), nullptr, m_options.limits.otherBytes));
}

Result<> WebDAV::uploadAtomic(std::string_view targetURL, std::string_view bytes, std::string_view contentType)
{
    HttpHeaders const putHeaders { { "Content-Type", std::string(contentType) } };
    if (m_provider == "jianguoyun") {
        // Jianguoyun's MOVE is unreliable right after a PUT; its PUT replaces a file whole anyway.
        TF_TRY(request("PUT", targetURL, bytes, putHeaders, { 200, 201, 204 }));
        return {};
    }
    if (m_scope.isCancelled())
        return fail(CancellationScope::cancelledError()); // nothing sent, nothing to clean up
    auto id = newId();
    std::erase(id, '-');
    auto const seconds = nowMillis() / 1000;
    std::string const temporary = std::string(targetURL) + ".tmp-" + std::to_string(seconds) + "-" + id;
    auto const put = request("PUT", temporary, bytes, putHeaders, { 200, 201, 204 });
    if (!put) {
        // A PUT that broke off may still have left part of the file under the temporary name.
        removeTemporary(temporary);
        return fail(put.error());
    }
    std::string const uploadedETag(findHeader(put->headers, "ETag"));

    HttpHeaders const moveHeaders { { "Overwrite", "T" }, { "Destination", std::string(targetURL) } };
    std::optional<Error> lastError;
    int lastStatus = 0;
    bool fallback = false;
    constexpr int MoveAttempts = 3;
    for (int attempt = 1; attempt <= MoveAttempts; ++attempt) {
        auto moved = requestOnce("MOVE", temporary, {}, moveHeaders, { 200, 201, 204 }, attempt);
        if (moved)
            return {};
        lastError = moved.error();
        lastStatus = statusOf(*lastError);
        // A stop ends the upload at once: no checks, no waits, no fallback; only the temporary file goes.
        if (lastError->kind() == ErrorKind::Cancelled || m_scope.isCancelled()) {
            removeTemporary(temporary);
            return fail(CancellationScope::cancelledError());
        }
        if (cannotMove(lastStatus)) {
            fallback = true;
            break;
        }
        if (!isTransientError(*lastError, m_provider) && lastStatus != 404)
            break;
        // The answer may have been lost after the server moved the file: look whether it did.
        auto const tookEffect = moveTookEffect(temporary, targetURL, bytes.size(), uploadedETag);
        if (tookEffect && *tookEffect) {
            json::Object fields;
            fields.set("target", json::Value(safeRequestTarget(targetURL)));
            fields.set("attempt", json::Value::integer(attempt));
            log("webdav_move_verified", std::move(fields));
            return {};
        }
        if (m_scope.isCancelled()) {
            removeTemporary(temporary);
            return fail(CancellationScope::cancelledError());
        }
        if (attempt < MoveAttempts) {
            auto const delay = attempt == 1 ? 750ms : 2000ms;
            json::Object fields;
            fields.set("target", json::Value(safeRequestTarget(targetURL)));
            fields.set("nextAttempt", json::Value::integer(attempt + 1));
            fields.set("delayMs", json::Value::integer(delay.count()));
            fields.set("error", json::Value(lastError->text()));
            log("webdav_move_retry_scheduled", std::move(fields));
            if (!waitCancellable(delay)) {
                removeTemporary(temporary);
                return fail(CancellationScope::cancelledError());
            }
        }
    }
    if (!fallback) {
        fallback = cannotMove(lastStatus) || isTransientError(*lastError, m_provider) || lastStatus == 404;
    }
    if (!fallback) {
        // The move's error is what the caller needs to see.
        removeTemporary(temporary);
        return fail(std::move(*lastError));
    }
    json::Object fields;
    fields.set("target", json::Value(safeRequestTarget(targetURL)));
    fields.set("moveStatus", json::Value::integer(lastStatus));
    fields.set("error", json::Value(lastError->text()));
    log("webdav_direct_put_fallback", std::move(fields));
    auto const direct = request("PUT", targetURL, bytes, putHeaders, { 200, 201, 204 });
    removeTemporary(temporary);
    if (!direct)
        return fail(direct.error());
    return {};
}

} // namespace trovefold::cloud
