// webdav_errors.cpp: the status message table and the retry rules.
#include "server/cloud/webdav_errors.h"

#include "server/core/text.h"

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
    auto const temporary = formatMessage("Временная ошибка сервера WebDAV: HTTP %s", std::to_string(status));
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
    case 429:
        return temporary;
    case 409:
        return "Конфликт пути WebDAV";
    case 507:
        if (service == "Mail.ru WebDAV")
            return "В Облаке Mail недостаточно свободного места";
        if (isGeneric(service))
            return "На сервере WebDAV недостаточно свободного места";
        return formatMessage("В %s недостаточно свободного места", serviceName);
    default:
        return status >= 500 ? temporary : std::string();
    }
}

std::string httpStatusMessage(std::string_view service, int status, std::string_view trimmedBody)
{
    // Messages of WebDAV transports call a provider by its short name ("Koofr", not "Koofr WebDAV").
    auto message = httpStatusText(service, status, shortService(service));
    if (!message.empty() && !trimmedBody.empty() && status != 401 && status != 403)
        message.append(": ").append(quoteBody(trimmedBody, MaxBodyInMessage));
    return message;
}

Error newHTTPStatusError(std::string_view service, int status, std::string_view body)
{
    auto const trimmed = text::trim(body);
    HttpStatusInfo info;
    info.status = status;
    info.body = trimmed.substr(0, MaxBodyKept);
    info.service = service;
    info.message = httpStatusMessage(service, status, trimmed);
    std::string text = info.message;
    if (text.empty())
        text = std::string(service.empty() ? "WebDAV" : service) + " HTTP " + std::to_string(status) + ": " +
               quoteBody(trimmed, MaxBodyInMessage);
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
    if (info->status == 408 || info->status == 425 || info->status == 429 || info->status >= 500)
        return true;
    return provider == "jianguoyun" && info->status == 409 &&
           text::toLower(info->body).find("ancestorsnotfound") != std::string::npos;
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
    case 507:
        return httpStatusText(info.service, info.status, info.service);
    default:
        return error.text();
    }
}

} // namespace trovefold::cloud
