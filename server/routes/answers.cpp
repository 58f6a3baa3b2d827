// answers.cpp: "ok" and error answers, the JSON body reader and the auto-sync mark shared by the routes.
#include "server/routes/answers.h"

#include <charconv>

#include "server/app/application.h"
#include "server/app/cloud_accounts.h"

#include <optional>
#include <string_view>

namespace trovefold::server {

namespace {

/// The UTF-16 code unit of the escape "\uXXXX" starting at `at`, or nullopt when there is none.
std::optional<unsigned> escapedCodeUnit(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    unsigned value = 0;
    for (char const c : text.substr(at + 2, 4)) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

bool isHighSurrogate(unsigned unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

/// Rewrites every escape of an unpaired UTF-16 surrogate as "\uFFFD" (the same length, so error offsets stay
/// right). Left alone, the reader refuses a lone high surrogate (the whole request fails) and keeps a lone low one
/// as three bytes that are not UTF-8, read back later as three replacement characters instead of one.
void replaceLoneSurrogateEscapes(std::string& text)
{
    std::size_t at = text.find('\\');
    while (at != std::string::npos && at + 1 < text.size()) {
        std::size_t next = at + 2; // past "\x" for any escape but \u
        if (auto const unit = escapedCodeUnit(text, at)) {
            next = at + 6;
            auto const following = escapedCodeUnit(text, at + 6);
            if (isHighSurrogate(*unit) && following && isLowSurrogate(*following))
                next = at + 12; // a proper pair
            else if (isHighSurrogate(*unit) || isLowSurrogate(*unit))
                text.replace(at + 2, 4, "FFFD");
        }
        at = text.find('\\', next);
    }
}

} // namespace

void writeError(HttpResponse& response, int status, Error const& error)
{
    writeErrorText(response, status, userMessage(error));
}

void writeAccountFailure(HttpResponse& response, AccountFailure const& failure)
{
    int status = 500;
    switch (failure.step) {
    case AccountFailure::Step::Refused: status = 400; break;
    case AccountFailure::Step::Storage: status = 500; break;
    case AccountFailure::Step::Unreachable: status = 502; break;
    case AccountFailure::Step::Conflict: status = 409; break;
    }
    writeError(response, status, failure.error);
}

void writeAccountEmail(HttpResponse& response, std::expected<std::string, AccountFailure> const& email)
{
    if (!email) {
        writeAccountFailure(response, email.error());
        return;
    }
    json::Value answer = json::Value::newObject();
    answer.set("email", json::Value(*email));
    writeOK(response, std::move(answer));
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
    replaceLoneSurrogateEscapes(*text);
    auto value = json::parse(*text);
    if (!value)
        return fail(Error::wrap(BadJSONRequestMessage, std::move(value).error()));
    if (value->isNull())
        return json::Value::newObject();
    if (!value->isObject())
        return fail(BadJSONRequestMessage);
    return *std::move(value);
}

std::optional<json::Value> readBody(RouteContext& context, std::size_t limit)
{
    auto body = readJSONObject(context.request, limit);
    if (!body) {
        writeError(context.response, 400, body.error());
        return std::nullopt;
    }
    return *std::move(body);
}

bool markAutoSync(Application& app, HttpResponse& response)
{
    if (!app.scheduleAutoSync())
        return false;
    response.setHeader("X-Trovefold-Auto-Sync", "scheduled");
    return true;
}

bool declaresMoreThan(HttpRequest const& request, std::size_t limit)
{
    auto const length = request.header("Content-Length");
    if (!length)
        return false;
    std::uint64_t declared = 0;
    auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), declared);
    return error == std::errc() && end == length->data() + length->size() && declared > limit;
}

} // namespace trovefold::server
