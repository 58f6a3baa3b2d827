// webdav_servers.h: real WebDAV servers (Apache httpd with mod_dav, nginx with dav-ext, lighttpd with mod_webdav,
// rclone) and a fault-injecting proxy, each started as a child process on a free 127.0.0.1 port for one test and
// stopped by the destructor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace trovefold::testing {

/// A child process started from an argument vector (never through a shell); terminated and reaped on destruction.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;
    ~ChildProcess();

    /// Starts `argv`, with stdout and stderr appended to `logFile`. False when the program cannot be started.
    [[nodiscard]] bool start(std::vector<std::string> const& argv, std::filesystem::path const& logFile);
    /// SIGTERM, then SIGKILL after a few seconds; waits for the end.
    void stop();
    [[nodiscard]] bool running() const;

private:
    pid_t m_pid = -1;
};

/// The program `name` on PATH; empty when there is none.
[[nodiscard]] std::filesystem::path findProgram(std::string_view name);
/// Waits until `port` accepts connections; false when `process` ended or `limit` passed first.
[[nodiscard]] bool waitForPort(int port, ChildProcess const& process, std::chrono::seconds limit);

struct WebDAVServer {
    std::string url; ///< root URL of the served folder, ending in "/"
    std::string user;
    std::string password;
    std::filesystem::path folder;  ///< the folder on disk the server serves
    std::filesystem::path logFile; ///< the server's own output, for failure messages
    std::unique_ptr<ChildProcess> process;
};

/// The real servers the sync tests run against. nginx's dav-ext reports no ETags; rclone honours no conditions.
enum class WebDAVKind { Apache, Nginx, Lighttpd, Rclone };
inline constexpr WebDAVKind AllWebDAVKinds[]
    = { WebDAVKind::Apache, WebDAVKind::Nginx, WebDAVKind::Lighttpd, WebDAVKind::Rclone };
/// "apache", "nginx", "lighttpd" or "rclone", for test names and messages.
[[nodiscard]] std::string webDAVName(WebDAVKind kind);
/// Whether the server's program (and its WebDAV module) is installed.
[[nodiscard]] bool webDAVAvailable(WebDAVKind kind);
/// Starts one of them with Basic authentication; adds a test failure and returns null when it does not come up.
[[nodiscard]] std::unique_ptr<WebDAVServer> startWebDAV(WebDAVKind kind, TempDir& dir);

/// How Apache asks for the password.
enum class ApacheAuth { Basic, Digest };

/// True when /usr/sbin/apache2 (Debian's apache2 package) is installed.
[[nodiscard]] bool apacheAvailable();
/// True when rclone is installed.
[[nodiscard]] bool rcloneAvailable();
/// True when python3 is installed (the fault proxy is a Python 3 script using the standard library only).
[[nodiscard]] bool faultProxyAvailable();

/// Apache httpd with mod_dav_fs and Basic (or only Digest) authentication (user "alice") serving `dir`/dav at
/// "/dav/". Adds a test failure and returns null when it does not come up.
[[nodiscard]] std::unique_ptr<WebDAVServer> startApache(TempDir& dir, ApacheAuth auth = ApacheAuth::Basic);
/// nginx with the dav and dav-ext modules and Basic authentication serving `dir`/nginx at "/dav/".
[[nodiscard]] std::unique_ptr<WebDAVServer> startNginx(TempDir& dir);
/// Whether a server lets its folder be written.
enum class ServerAccess { ReadWrite, ReadOnly };
/// lighttpd with mod_webdav and Basic authentication serving `dir`/lighttpd at "/"; a read-only one refuses every
/// write with 403.
[[nodiscard]] std::unique_ptr<WebDAVServer> startLighttpd(TempDir& dir, ServerAccess access = ServerAccess::ReadWrite);
/// `rclone serve webdav` with Basic authentication serving `dir`/rclone at "/".
[[nodiscard]] std::unique_ptr<WebDAVServer> startRclone(TempDir& dir);

/// A proxy in front of `upstream` that follows the rules in its rules file, re-read on every request. A rule is
/// a JSON object {"method": "PUT", "path": "<substring>", "times": N, "action": ..., "status": S, "body": "...",
/// "delay": seconds}; a rule without "method" matches every method; the first matching rule with times left
/// applies. Actions: "status" (answer S without forwarding; after "delay" seconds when given),
/// "forward_then_status" (forward, then answer S instead of the real answer), "drop" (close the connection without
/// an answer), "delay" (wait, then forward: with a large "times", a slow line between one device and the server),
/// "empty_body" (forward the request with its body cut to 0 bytes: a server that acknowledges what it did not
/// store), "stall" (answer 200 with a Content-Length of "length" bytes, send "bytes" of them, then nothing for
/// "delay" seconds). Several proxies may share one folder.
class FaultProxy {
public:
    /// One request as the proxy saw it: bytes received from the client and sent back, headers included.
    struct Exchange {
        std::string method;
        std::string path;
        std::int64_t received = 0;
        std::int64_t sent = 0;
    };

    /// Starts the proxy; `url()` replaces the upstream's scheme, host and port (the path stays).
    [[nodiscard]] static std::unique_ptr<FaultProxy> start(TempDir& dir, WebDAVServer const& upstream);

    [[nodiscard]] std::string const& url() const noexcept { return m_url; }
    /// Replaces the rules (a JSON array).
    void setRules(std::string_view rulesJson) const;
    /// "METHOD path" of every request so far, in order of arrival.
    [[nodiscard]] std::vector<std::string> requests() const;
    /// Every answered request so far with its byte counts, in order of answer.
    [[nodiscard]] std::vector<Exchange> traffic() const;
    /// Forgets the logged requests and traffic.
    void clearRequests() const;

private:
    std::string m_url;
    std::filesystem::path m_rules;
    std::filesystem::path m_log;
    std::filesystem::path m_traffic;
    ChildProcess m_process;
};

} // namespace trovefold::testing
