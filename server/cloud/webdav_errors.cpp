// webdav_errors.cpp: the status message table and the retry rules.
#include "server/cloud/webdav_errors.h"

#include "server/core/text.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

namespace trovefold::cloud {

namespace {

constexpr std::size_t MaxBodyInMessage = 300;
// What an error keeps of a body for the code that looks into it (Jianguoyun's missing-ancestor conflict); an error
// page of megabytes must not travel on with every error that quotes it.
constexpr std::size_t MaxBodyKept = 64 * 1024;

/// At most about `limit` bytes of `body` for an error text: one line (line breaks, tabs and other control
/// characters become blanks, runs of blanks one), valid UTF-8 cut between characters, "…" when something was
/// left out.
std::string quoteBody(std::string_view body, std::size_t limit)
{
    std::string out;
    bool blank = false;
    std::size_t i = 0;
    while (i < body.size()) {
        char32_t const c = text::decodeNext(body, i);
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || text::isSpace(c)) {
            blank = !out.empty();
            continue;
        }
        std::string piece = blank ? " " : "";
        text::appendUtf8(piece, c);
        if (out.size() + piece.size() > limit) {
            out += "…";
            break;
        }
        out += piece;
        blank = false;
    }
    return out;
}

/// The text of a body that is markup (an HTML error page, an XML error document): tags, comments, scripts and
/// styles left out, the common entities decoded; a page's head (its title repeats its heading) only when it has no
/// body. Any other body is returned as it is. Nobody should read "<!DOCTYPE HTML…" as an explanation.
std::string readableBody(std::string_view body)
{
    if (!body.starts_with('<'))
        return std::string(body);
    std::string const lowered = text::toLower(body);
    std::size_t start = 0;
    if (auto const bodyTag = lowered.find("<body"); bodyTag != std::string::npos)
        start = bodyTag;
    std::string out;
    std::size_t i = start;
    while (i < body.size()) {
        if (body[i] == '<') {
            std::string_view const rest = std::string_view(lowered).substr(i);
            std::string_view closing = ">";
            if (rest.starts_with("<!--"))
                closing = "-->";
            else if (rest.starts_with("<script"))
                closing = "</script>";
            else if (rest.starts_with("<style"))
                closing = "</style>";
            auto const end = lowered.find(closing, i);
            if (end == std::string::npos)
                break;
            i = end + closing.size();
            out.push_back(' ');
            continue;
        }
        if (body[i] == '&') {
            static constexpr std::pair<std::string_view, std::string_view> Entities[]
                = { { "&amp;", "&" }, { "&lt;", "<" }, { "&gt;", ">" }, { "&quot;", "\"" }, { "&#39;", "'" },
                      { "&apos;", "'" }, { "&nbsp;", " " } };
            auto const entity
                = std::ranges::find_if(Entities, [&](auto const& e) { return body.substr(i).starts_with(e.first); });
            if (entity != std::end(Entities)) {
                out.append(entity->second);
                i += entity->first.size();
                continue;
            }
        }
        out.push_back(body[i]);
        ++i;
    }
    std::string trimmed(text::trim(out));
    if (trimmed.empty() && start != 0)
        return readableBody(body.substr(0, start));
    return trimmed;
}

/// `readable` unless it only repeats the status ("405 Method Not Allowed", "HTTP 424", an error page's heading and
/// the server's name and version): such a quote tells the user nothing the status does not.
std::string meaningfulBody(std::string readable, int status)
{
    static constexpr std::string_view Reasons[]
        = { "bad request", "unauthorized", "forbidden", "not found", "method not allowed", "conflict",
              "precondition failed", "request entity too large", "payload too large", "unsupported media type",
              "locked", "failed dependency", "too many requests", "internal server error", "not implemented",
              "bad gateway", "service unavailable", "gateway timeout", "insufficient storage", "unprocessable entity" };
    std::string rest;
    std::istringstream words(text::toLower(readable));
    for (std::string word; words >> word;) {
        bool const version = word.find('/') != std::string::npos
            && std::isdigit(static_cast<unsigned char>(word.back())) != 0; // "nginx/1.22.1", "http/1.1"
        if (version || word == "http" || word == std::to_string(status))
            continue;
        rest += (rest.empty() ? "" : " ") + word;
    }
    bool const bare = rest.empty() || std::ranges::any_of(Reasons, [&](std::string_view reason) {
        return rest == reason || rest == std::string(reason) + " " + std::string(reason);
    });
    return bare ? std::string() : std::move(readable);
}

/// Whether an answer says the storage is full: 507, or an error whose text names a full disk or an exhausted
/// quota (servers answer ENOSPC with 500, 403 or 413 as often as with 507).
bool isStorageFull(int status, std::string_view readable)
{
    if (status == 507)
        return true;
    if (status < 400)
        return false;
    std::string const lowered = text::toLower(readable);
    static constexpr std::string_view Markers[] = { "no space left", "insufficient storage", "insufficientstorage",
        "not enough space", "quota exceeded", "quota exhausted", "disk full", "storage full", "enospc" };
    return std::ranges::any_of(
        Markers, [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
}

bool isWrite(std::string_view method)
{
    return method == "PUT" || method == "MOVE" || method == "COPY" || method == "DELETE" || method == "MKCOL"
        || method == "PROPPATCH";
}

bool isGeneric(std::string_view service) { return service.empty() || service == "WebDAV"; }

std::string shortService(std::string_view service)
{
    constexpr std::string_view Suffix = " WebDAV";
    if (service.ends_with(Suffix))
        service.remove_suffix(Suffix.size());
    return std::string(service);
}

} // namespace

std::string httpStatusText(std::string_view service, int status, std::string_view serviceName)
{
    auto temporary = formatMessage("Временная ошибка сервера WebDAV: HTTP %s", std::to_string(status));
    switch (status) {
    case 401:
        if (service == "Koofr WebDAV")
            return "Koofr отклонил email или пароль приложения";
        if (service == "Mail.ru WebDAV")
            return "Mail.ru отклонило адрес или пароль внешнего приложения";
        if (service == "Jianguoyun WebDAV")
            return "Jianguoyun отклонил email или пароль приложения";
        if (service == "InfiniCLOUD WebDAV")
            return "InfiniCLOUD отклонило Connection ID или Apps Password";
        return "Неверный логин или пароль WebDAV";
    case 403:
        if (isGeneric(service))
            return "Сервер WebDAV запретил доступ к этой папке";
        return formatMessage("%s запретил доступ к этой папке", serviceName);
    case 404:
        if (service == "Mail.ru WebDAV")
            return "Файл или папка не найдены в Облаке Mail";
        if (isGeneric(service))
            return "Файл или папка не найдены на сервере WebDAV";
        return formatMessage("Файл или папка не найдены в %s", serviceName);
    case 408:
    case 425:
    case 429: return temporary;
    case 409: return "Конфликт пути WebDAV";
    case 507:
        if (service == "Mail.ru WebDAV")
            return "В Облаке Mail недостаточно свободного места";
        if (isGeneric(service))
            return "На сервере WebDAV недостаточно свободного места";
        return formatMessage("В %s недостаточно свободного места", serviceName);
    default: return status >= 500 ? temporary : std::string();
    }
}

std::string httpStatusMessage(
    std::string_view service, int status, std::string_view trimmedBody, std::string_view method)
{
    std::string const readable = readableBody(trimmedBody);
    bool const full = isStorageFull(status, readable);
    // Messages of WebDAV transports call a provider by its short name ("Koofr", not "Koofr WebDAV").
    if ((status == 403 || status == 405) && isWrite(method) && !full) {
        if (isGeneric(service))
            return "Сервер WebDAV не разрешает запись в эту папку: она доступна только для чтения";
        return formatMessage(
            "%s не разрешает запись в эту папку: она доступна только для чтения", shortService(service));
    }
    auto message = httpStatusText(service, full ? 507 : status, shortService(service));
    std::string const quote = meaningfulBody(readable, status);
    if (!message.empty() && !quote.empty() && status != 401 && status != 403)
        message.append(": ").append(quoteBody(quote, MaxBodyInMessage));
    return message;
}

namespace {

/// "<service> did not do <operation>: HTTP <status>", for a status the table has no words for.
std::string operationFailure(std::string_view service, std::string_view method, int status)
{
    static constexpr std::pair<std::string_view, std::string_view> Operations[] = {
        { "PUT", "%s не выполнил загрузку файла: HTTP %s" }, { "MOVE", "%s не выполнил перемещение файла: HTTP %s" },
        { "GET", "%s не выполнил скачивание файла: HTTP %s" }, { "PROPFIND", "%s не выполнил чтение папки: HTTP %s" },
        { "MKCOL", "%s не выполнил создание папки: HTTP %s" }, { "DELETE", "%s не выполнил удаление файла: HTTP %s" }
    };
    std::string const name(service.empty() ? "WebDAV" : service);
    auto const known = std::ranges::find_if(Operations, [&](auto const& entry) { return entry.first == method; });
    if (known == std::end(Operations))
        return name + " HTTP " + std::to_string(status);
    return formatMessage(known->second, { name, std::to_string(status) });
}

} // namespace

Error newHTTPStatusError(std::string_view service, int status, std::string_view body, std::string_view method)
{
    auto const trimmed = text::trim(body);
    HttpStatusInfo info;
    info.status = status;
    info.body = trimmed.substr(0, MaxBodyKept);
    info.service = service;
    info.message = httpStatusMessage(service, status, trimmed, method);
    std::string text = info.message;
    if (text.empty()) {
        text = operationFailure(service, method, status);
        std::string const quote = quoteBody(meaningfulBody(readableBody(trimmed), status), MaxBodyInMessage);
        if (!quote.empty())
            text.append(": ").append(quote);
    }
    return Error::httpStatus(std::move(text), std::move(info));
}

Error newWebDAVTransportError(std::string message, bool cancelled)
{
    return Error(std::move(message), cancelled ? ErrorKind::Cancelled : ErrorKind::Transport);
}

bool isTransientError(Error const& error, std::string_view provider)
{
    if (error.kind() == ErrorKind::Transport || error.kind() == ErrorKind::Cancelled)
        return true;
    auto const* info = error.kind() == ErrorKind::HttpStatus ? error.httpInfo() : nullptr;
    if (info == nullptr)
        return false;
    // A full storage stays full however often it is asked.
    if (isStorageFull(info->status, readableBody(info->body)))
        return false;
    if (info->status == 408 || info->status == 425 || info->status == 429 || info->status >= 500)
        return true;
    return provider == "jianguoyun" && info->status == 409
        && text::toLower(info->body).find("ancestorsnotfound") != std::string::npos;
}

std::string errorText(Error const& error)
{
    Error const* status = error.findHttpStatus();
    if (status == nullptr)
        return error.text();
    auto const& info = *status->httpInfo();
    if (!info.message.empty())
        return info.message;
    // The login, access, missing-file and free-space texts come from the status table; errors that reach this
    // point without a message of their own (other transports) name the service in full.
    switch (info.status) {
    case 401:
    case 403:
    case 404:
    case 507: return httpStatusText(info.service, info.status, info.service);
    default: return error.text();
    }
}

} // namespace trovefold::cloud
