// http_client.h: HTTP requests over libcurl with a time limit, redirects, a body cap and cancellation.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/core/result.h"

namespace trovefold::cloud {

class CancellationScope;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// Whether two absolute URLs share scheme, host and port (a scheme's default port counts as given).
[[nodiscard]] bool sameOrigin(std::string_view a, std::string_view b);

/// The value of header `name` (compared without regard to case), or empty.
[[nodiscard]] std::string_view findHeader(HttpHeaders const& headers, std::string_view name);

/// Which redirects a request follows (at most 10 either way).
enum class RedirectPolicy : std::uint8_t {
    Any,        ///< any http or https address
    SameOrigin, ///< only within the request's own scheme, host and port; a redirect elsewhere ends the exchange
};

/// A user name and password for the server. Never logged and never put into an error.
struct HttpCredentials {
    std::string username;
    std::string password;
};

/// How credentials are offered.
enum class HttpAuth : std::uint8_t {
    Basic,     ///< Basic with the first request (no round trip); when the server refuses it and offers only another
               ///< scheme (Digest), the request is repeated with libcurl's negotiation
    Negotiate, ///< libcurl's negotiation from the start: the server's challenge picks Basic or Digest
};

struct HttpRequest {
    std::string method;    ///< any token: GET, PUT, PROPFIND, MKCOL, MOVE, ...
    std::string url;       ///< absolute http or https URL
    std::string_view body; ///< sent with Content-Length when the method is not GET or the body is not empty
    HttpHeaders headers;   ///< sent as given, after the client's own
    RedirectPolicy redirects = RedirectPolicy::Any;
    std::optional<HttpCredentials> credentials; ///< none: no Authorization from the client
    HttpAuth auth = HttpAuth::Basic;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers; ///< of the final answer, after redirects
    std::string body;
    bool truncated = false; ///< the body went on past the read limit; `body` holds the limit's worth
};

/// What became of one exchange. `sendError` means no usable answer arrived (status 0); `readError` means the
/// status and headers arrived but the body could not be read (status set). Both are ErrorKind::Transport, or
/// ErrorKind::Cancelled when the scope closed.
struct HttpExchange {
    HttpResponse response;
    std::optional<Error> sendError;
    std::optional<Error> readError;
    /// Under RedirectPolicy::SameOrigin: the address of another origin that the server redirected to, which was
    /// not followed (`response` is that redirect answer); empty otherwise.
    std::string refusedRedirect;
    /// The server refused Basic and asked for another scheme, which libcurl's negotiation answered: later requests
    /// to it may negotiate from the start (HttpAuth::Negotiate).
    bool negotiatedAuth = false;
};

/// Sends requests with an overall time limit per request (connect, send and read together) and a stall limit (a
/// transfer that moves no byte for that long fails as a transport error, so a silent server cannot hold a run for
/// the whole time limit), following at most 10 redirects (http and https only, as the request's RedirectPolicy
/// allows). Connections are kept and reused per thread, so parallel workers each keep their own. Copying is cheap;
/// every member is safe from several threads at once.
class HttpClient {
public:
    static constexpr std::chrono::milliseconds DefaultStallTimeout { 30'000 };

    explicit HttpClient(
        std::chrono::milliseconds timeout, std::chrono::milliseconds stallTimeout = DefaultStallTimeout);

    /// The same client with another time limit.
    [[nodiscard]] HttpClient withTimeout(std::chrono::milliseconds timeout) const;
    [[nodiscard]] std::chrono::milliseconds timeout() const noexcept { return m_timeout; }
    [[nodiscard]] std::chrono::milliseconds stallTimeout() const noexcept { return m_stallTimeout; }

    /// Sends `request` inside `scope` (may be null). The body read stops after `maxBodyBytes` (the response says
    /// so in `truncated`).
    /// A scope closed before or during the exchange aborts it within about a second.
    [[nodiscard]] HttpExchange send(
        HttpRequest const& request, CancellationScope const* scope, std::size_t maxBodyBytes) const;

private:
    std::chrono::milliseconds m_timeout;
    std::chrono::milliseconds m_stallTimeout;
};

/// Initialises libcurl once per process; main() calls it before starting threads (the client also calls it).
void initializeHttp();

} // namespace trovefold::cloud
