// google_oauth.cpp: token exchange, e-mail lookup and the values of the authorization request.
#include "server/cloud/google_oauth.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "server/cloud/cancellation.h"
#include "server/cloud/http_client.h"
#include "server/cloud/url.h"
#include "server/core/base64.h"
#include "server/core/ids.h"
#include "server/core/json.h"
#include "server/core/text.h"

namespace trovefold::cloud {

namespace {

constexpr std::size_t MaxOAuthAnswerBytes = 1024 * 1024;
constexpr std::string_view MalformedAnswerMessage = "Google вернул некорректный ответ OAuth";

// The time left until the deadline, at least one millisecond so an expired context still fails through curl.
std::chrono::milliseconds remaining(OAuthContext const& context)
{
    auto const left
        = std::chrono::duration_cast<std::chrono::milliseconds>(context.deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(1));
}

// A member that must be text when present.
bool readText(json::Value const& answer, std::string_view key, std::string& out)
{
    auto const* value = answer.find(key);
    if (value == nullptr || value->isNull())
        return true;
    if (!value->isString())
        return false;
    out = value->text();
    return true;
}

Result<GoogleTokenResponse> readTokenAnswer(std::string_view body)
{
    auto const answer = json::parse(body);
    if (!answer || !answer->isObject())
        return fail(MalformedAnswerMessage);
    GoogleTokenResponse token;
    if (!readText(*answer, "access_token", token.accessToken) || !readText(*answer, "refresh_token", token.refreshToken)
        || !readText(*answer, "error", token.error) || !readText(*answer, "error_description", token.errorDescription)
        || !readText(*answer, "scope", token.scope))
        return fail(MalformedAnswerMessage);
    if (auto const* lifetime = answer->find("expires_in"); lifetime != nullptr && !lifetime->isNull()) {
        if (!lifetime->isNumber())
            return fail(MalformedAnswerMessage);
        auto const& digits = lifetime->text();
        auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), token.expiresIn);
        if (error != std::errc() || end != digits.data() + digits.size())
            return fail(MalformedAnswerMessage);
    }
    return token;
}

} // namespace

OAuthContext OAuthContext::within(std::chrono::milliseconds limit, CancellationScope const* scope)
{
    return OAuthContext { std::chrono::steady_clock::now() + limit, scope };
}

Result<GoogleTokenResponse> exchangeGoogleToken(
    GoogleSettings const& settings, OAuthContext const& context, FormFields form)
{
    auto const body = encodeQuery(std::move(form));
    HttpRequest request;
    request.method = "POST";
    request.url = settings.tokenURL;
    request.body = body;
    request.headers = { { "Content-Type", "application/x-www-form-urlencoded" }, { "Accept", "application/json" } };
    auto const exchange = HttpClient(remaining(context)).send(request, context.scope, MaxOAuthAnswerBytes);
    if (exchange.sendError || exchange.readError) {
        auto const& error = exchange.sendError ? *exchange.sendError : *exchange.readError;
        auto safe = Error(safeRequestError(&error, settings.tokenURL), error.kind());
        return fail(Error::wrap("не удалось получить токен Google: %w", std::move(safe)));
    }
    auto token = TF_TRY(readTokenAnswer(exchange.response.body));
    int const status = exchange.response.status;
    if (status >= 200 && status <= 299 && !token.accessToken.empty())
        return token;
    std::string reason = !token.errorDescription.empty() ? token.errorDescription
        : !token.error.empty()                           ? token.error
                                                         : "HTTP " + std::to_string(status);
    return fail(formatMessage("Google OAuth: %s", reason));
}

Result<> checkGrantedScopes(GoogleTokenResponse const& token)
{
    // "scope: The scopes of access granted by the access_token expressed as a list of space-delimited,
    // case-sensitive strings." With granular permissions "the application must check what scopes are granted by
    // the users and can't assume users grant all requested scopes". RFC 6749 5.1 lets a server leave the field out
    // only when it granted exactly what was asked.
    if (token.scope.empty())
        return {};
    std::string_view rest = token.scope;
    while (!rest.empty()) {
        auto const space = rest.find(' ');
        if (rest.substr(0, space) == GoogleDriveScope)
            return {};
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    return fail(DriveScopeMissingMessage);
}

std::string googleAccountEmail(
    GoogleSettings const& settings, OAuthContext const& context, std::string_view accessToken)
{
    HttpRequest request;
    request.method = "GET";
    request.url = settings.userInfoURL;
    request.headers = { { "Authorization", "Bearer " + std::string(accessToken) }, { "Accept", "application/json" } };
    auto const exchange = HttpClient(remaining(context)).send(request, context.scope, MaxOAuthAnswerBytes);
    int const status = exchange.response.status;
    if (exchange.sendError || exchange.readError || status < 200 || status > 299)
        return {};
    auto const answer = json::parse(exchange.response.body);
    if (!answer)
        return {};
    auto const* email = answer->find("email");
    if (email == nullptr || !email->isString())
        return {};
    return std::string(text::trim(email->text()));
}

Result<std::string> randomOAuthValue(std::size_t bytes)
{
    std::string raw(bytes, '\0');
    TF_TRY(secureRandom(std::as_writable_bytes(std::span(raw.data(), raw.size()))));
    return base64UrlEncode(raw);
}

std::string pkceChallenge(std::string_view verifier) { return base64UrlEncode(sha256Digest(verifier)); }

std::string googleAuthorizationURL(GoogleSettings const& settings, std::string_view redirectURI, std::string_view state,
    std::string_view codeChallenge)
{
    auto const query = encodeQuery({
        { "client_id", settings.clientId },
        { "redirect_uri", std::string(redirectURI) },
        { "response_type", "code" },
        { "scope", std::string(GoogleScopes) },
        { "access_type", "offline" },
        { "prompt", "consent select_account" },
        { "state", std::string(state) },
        { "code_challenge", std::string(codeChallenge) },
        { "code_challenge_method", "S256" },
    });
    auto const separator = settings.authorizationURL.find('?') == std::string::npos ? "?" : "&";
    return settings.authorizationURL + separator + query;
}

} // namespace trovefold::cloud
