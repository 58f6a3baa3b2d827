// gate.cpp: the request gate of the application: Host check, static files, token check and API routing.
#include "server/routes/gate.h"

#include <exception>
#include <shared_mutex>

#include "server/app/application.h"
#include "server/core/ascii.h"
#include "server/http/static_files.h"
#include "server/http/url.h"
#include "server/http/web_files.h"
#include "server/routes/matching.h"
#include "server/routes/route_table.h"

namespace trovefold::server {

namespace {

using ascii::equalsIgnoreCase;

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

} // namespace

bool Gate::isAllowedHost(HttpRequest const& request) const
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

bool Gate::isCrossSite(HttpRequest const& request)
{
    // Browsers label every request with where it comes from; another site (or another port of this one, which
    // is "same-site") must not make the browser pull exports or post to us. Tools that send no label pass.
    if (auto const site = request.header("Sec-Fetch-Site");
        site && (equalsIgnoreCase(*site, "cross-site") || equalsIgnoreCase(*site, "same-site")))
        return true;
    if (request.method == "GET")
        return false;
    // Older browsers send no Sec-Fetch-Site, but every one of them names the page's origin on a non-GET request.
    // The Host header has already been checked, so our own origin is exactly "http://" + Host.
    auto const origin = request.header("Origin");
    auto const host = request.header("Host");
    return origin && host && !equalsIgnoreCase(*origin, "http://" + std::string(*host));
}

void Gate::serve(HttpRequest const& request, HttpResponse& response)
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

void Gate::serveChecked(HttpRequest const& request, HttpResponse& response)
{
    // A web page on another site can make the browser resolve its own host name to 127.0.0.1 (DNS rebinding)
    // and then read our answers as same-origin; such requests still name the foreign host, so refuse them.
    if (!isAllowedHost(request)) {
        writeErrorText(response, 403, ForeignHostMessage);
        return;
    }
    if (!request.path.starts_with("/api/")) {
        serveStatic(request, response);
        return;
    }
    if (isCrossSite(request)) {
        writeErrorText(response, 403, CrossSiteMessage);
        return;
    }
    // GET stays open so the page can fetch the bootstrap answer that carries the token; everything that
    // changes something needs it, which stops other local pages from posting to us (CSRF).
    if (request.method != "GET") {
        auto const token = request.header("X-Trovefold-Token");
        if (!token || !constantTimeEquals(*token, m_app.token())) {
            writeErrorText(response, 403, BadTokenMessage);
            return;
        }
    }
    serveAPI(request, response);
}

void Gate::serveStatic(HttpRequest const& request, HttpResponse& response)
{
    std::string name = cleanSlashPath("/" + request.path).substr(1);
    if (name.empty() || name == ".")
        name = "index.html";
    auto content = trovefoldWebFile(name);
    if (!content) {
        // Every page path without a file of its own shows the page, which routes on the client.
        name = "index.html";
        content = trovefoldWebFile(name);
    }
    if (!content) {
        writeErrorText(response, 404, "open index.html: file does not exist");
        return;
    }
    // The type comes from the file actually served: a missing "x.png" answered with the page is HTML.
    writeBytes(response, 200, std::string(*content), staticContentType(name, *content), "no-cache");
}

void Gate::serveAPI(HttpRequest const& request, HttpResponse& response)
{
    for (auto const& route : routeTable()) {
        auto ids = matchRoute(route, request.method, request.rawPath, request.path);
        if (!ids)
            continue;
        RouteContext context { m_app, request, response, std::move(*ids) };
        switch (route.lock) {
        case RouteLock::None: route.handler(context); return;
        case RouteLock::SharedAhead: {
            SharedAheadLock const lock(m_app.requestMutex());
            route.handler(context);
            return;
        }
        case RouteLock::Shared: {
            std::shared_lock const lock(m_app.requestMutex());
            route.handler(context);
            return;
        }
        }
        return;
    }
    // Paths under "/api/workspaces" keep the refusal text of the workspace routes.
    bool const workspacePath = request.path.starts_with("/api/workspaces");
    writeErrorText(response, 404, workspacePath ? WorkspaceRouteNotFoundMessage : NoRouteMessage);
}

} // namespace trovefold::server
