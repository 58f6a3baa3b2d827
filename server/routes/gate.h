// gate.h: the request gate in front of the application: Host check, static files, token check and dispatch.
#pragma once

#include <atomic>
#include <cstdint>

#include "server/http/message.h"

namespace trovefold::server {

class Application;

inline constexpr std::string_view ForeignHostMessage = "Запрос отклонён: неизвестный адрес сервера";
inline constexpr std::string_view CrossSiteMessage = "Запрос с другого сайта отклонён";
inline constexpr std::string_view BadTokenMessage = "Неверный локальный защитный токен";
inline constexpr std::string_view NoRouteMessage = "Метод API не найден";
inline constexpr std::string_view WorkspaceRouteNotFoundMessage = "Метод API пространств не найден";

/// The HTTP handler of the application. Thread-safe; holds nothing but the application and the served port.
class Gate {
public:
    explicit Gate(Application& app) noexcept : m_app(app) { }

    /// Host check, static files, token check, then the route of the table under the shared application lock
    /// (or without it, for the routes that take it themselves). Never throws: an escaped exception becomes a
    /// 500 answer with its text.
    void serve(HttpRequest const& request, HttpResponse& response);

    /// The port the runtime serves on; only Host headers naming it are accepted.
    void setServedPort(std::uint16_t port) noexcept { m_servedPort.store(port); }

private:
    void serveChecked(HttpRequest const& request, HttpResponse& response);
    void serveStatic(HttpRequest const& request, HttpResponse& response);
    void serveAPI(HttpRequest const& request, HttpResponse& response);
    [[nodiscard]] bool isAllowedHost(HttpRequest const& request) const;
    [[nodiscard]] static bool isCrossSite(HttpRequest const& request);

    Application& m_app;
    std::atomic<std::uint16_t> m_servedPort { 0 };
};

} // namespace trovefold::server
