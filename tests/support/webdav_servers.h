// webdav_servers.h: real WebDAV servers (Apache httpd with mod_dav, rclone) and a fault-injecting proxy, each
// started as a child process on a free 127.0.0.1 port for one test and stopped by the destructor.
#pragma once

#include <sys/types.h>

#include <chrono>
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
    std::string url;                ///< root URL of the served folder, ending in "/"
    std::string user;
    std::string password;
    std::filesystem::path folder;   ///< the folder on disk the server serves
    std::filesystem::path logFile;  ///< the server's own output, for failure messages
    std::unique_ptr<ChildProcess> process;
};

/// True when /usr/sbin/apache2 (Debian's apache2 package) is installed.
[[nodiscard]] bool apacheAvailable();
/// True when rclone is installed.
[[nodiscard]] bool rcloneAvailable();
/// True when python3 is installed (the fault proxy is a Python 3 script using the standard library only).
[[nodiscard]] bool faultProxyAvailable();

/// Apache httpd with mod_dav_fs and Basic authentication (user "alice") serving `dir`/dav at "/dav/". Adds a
/// test failure and returns null when it does not come up.
[[nodiscard]] std::unique_ptr<WebDAVServer> startApache(TempDir& dir);
/// `rclone serve webdav` with Basic authentication serving `dir`/rclone at "/".
[[nodiscard]] std::unique_ptr<WebDAVServer> startRclone(TempDir& dir);

/// A proxy in front of `upstream` that follows the rules in its rules file, re-read on every request. A rule is
/// a JSON object {"method": "PUT", "path": "<substring>", "times": N, "action": ..., "status": S, "body": "...",
/// "delay": seconds}; the first matching rule with times left applies. Actions: "status" (answer S without
/// forwarding; after "delay" seconds when given), "forward_then_status" (forward, then answer S instead of the real
/// answer), "drop" (close the connection without an answer), "delay" (wait, then forward). Every request is appended to the log file.
class FaultProxy {
public:
    /// Starts the proxy; `url()` replaces the upstream's scheme, host and port (the path stays).
    [[nodiscard]] static std::unique_ptr<FaultProxy> start(TempDir& dir, WebDAVServer const& upstream);

    [[nodiscard]] std::string const& url() const noexcept { return m_url; }
    /// Replaces the rules (a JSON array).
    void setRules(std::string_view rulesJson) const;
    /// "METHOD path" of every request so far, in order.
    [[nodiscard]] std::vector<std::string> requests() const;
    /// Forgets the logged requests.
    void clearRequests() const;

private:
    std::string m_url;
    std::filesystem::path m_rules;
    std::filesystem::path m_log;
    ChildProcess m_process;
};

} // namespace trovefold::testing
