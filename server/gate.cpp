// gate.cpp: the request gate of the application: Host check, static files, token check and API routing.
#include "server/application.h"

#include <exception>

#include "server/routes.h"
#include "server/routes_workspaces.h"
#include "server/routing.h"
#include "server/static_files.h"
#include "server/url.h"

namespace trovefold::server {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept
{
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

/// Compares in time that depends only on the lengths, so the token cannot be guessed byte by byte.
bool constantTimeEquals(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

constexpr std::string_view ForeignHostMessage = "Запрос отклонён: неизвестный адрес сервера";
constexpr std::string_view BadTokenMessage = "Неверный локальный защитный токен";
constexpr std::string_view NoRouteMessage = "Метод API не найден";

} // namespace

bool Application::isAllowedHost(HttpRequest const& request) const
{
    auto const host = request.header("Host");
    if (!host)
        return false;
    auto const port = std::to_string(m_servedPort.load());
    for (std::string_view const name : { "127.0.0.1:", "localhost:", "[::1]:" }) {
        if (host->size() == name.size() + port.size() && equalsIgnoreCase(host->substr(0, name.size()), name)
            && host->substr(name.size()) == port)
            return true;
    }
    return false;
}

void Application::serveHTTP(HttpRequest const& request, HttpResponse& response)
{
    try {
        serveChecked(request, response);
    } catch (std::exception const& failure) {
        response = HttpResponse();
        writeErrorText(response, 500, failure.what());
    } catch (...) {
        response = HttpResponse();
        writeErrorText(response, 500, "internal error");
    }
}

void Application::serveChecked(HttpRequest const& request, HttpResponse& response)
{
    // A web page on another site can make the browser resolve its own host name to 127.0.0.1 (DNS rebinding)
    // and then read our answers as same-origin; such requests still name the foreign host, so refuse them.
    if (!isAllowedHost(request)) {
        writeErrorText(response, 403, ForeignHostMessage);
        return;
    }
    if (!request.path.starts_with("/api/")) {
        handleStatic(request, response);
        return;
    }
    // GET stays open so the page can fetch the bootstrap answer that carries the token; everything that
    // changes something needs it, which stops other local pages from posting to us (CSRF).
    if (request.method != "GET") {
        auto const token = request.header("X-Trovefold-Token");
        if (!token || !constantTimeEquals(*token, m_token)) {
            writeErrorText(response, 403, BadTokenMessage);
            return;
        }
    }
    if (request.path.starts_with("/api/workspaces")) {
        handleWorkspaceAPI(request, response);
        return;
    }
    std::shared_lock lock(m_mutex);
    handleAPI(request, response);
}

void Application::handleStatic(HttpRequest const& request, HttpResponse& response)
{
    std::string name = cleanSlashPath("/" + request.path).substr(1);
    if (name.empty() || name == ".")
        name = "index.html";
    auto content = webFile(name);
    if (!content) {
        // Every page path without a file of its own shows the page, which routes on the client.
        name = "index.html";
        content = webFile(name);
    }
    if (!content) {
        writeErrorText(response, 404, "open index.html: file does not exist");
        return;
    }
    // The type comes from the file actually served: a missing "x.png" answered with the page is HTML.
    writeBytes(response, 200, std::string(*content), staticContentType(name, *content), "no-cache");
}

void Application::handleAPI(HttpRequest const& request, HttpResponse& response)
{
    for (auto const table : { inventoryRoutes(), settingsRoutes() }) {
        for (auto const& route : table) {
            auto ids = matchRoute(route, request.method, request.rawPath, request.path);
            if (!ids)
                continue;
            RouteContext context { *this, request, response, std::move(*ids) };
            route.handler(context);
            return;
        }
    }
    writeErrorText(response, 404, NoRouteMessage);
}

void Application::handleWorkspaceAPI(HttpRequest const& request, HttpResponse& response)
{
    // The workspace routes run without the application lock: switching takes it exclusively itself.
    serveWorkspaceAPI(*this, request, response);
}

} // namespace trovefold::server
