// server_process.h: starting the real TrovefoldServer in a sealed environment (HOME, XDG folders, TMPDIR).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trovefold::testing {

/// The outcome of a process run to its end.
struct ProcessResult {
    int exitStatus = -1; ///< -1 when it did not exit normally within the time allowed
    std::string out;
    std::string err;
};

class ServerProcess {
public:
    /// `home` becomes HOME (with XDG_CONFIG_HOME and XDG_DATA_HOME inside it) and `tmp` TMPDIR.
    ServerProcess(std::filesystem::path binary, std::filesystem::path home, std::filesystem::path tmp);
    ServerProcess(ServerProcess const&) = delete;
    ServerProcess& operator=(ServerProcess const&) = delete;
    /// Ends a process still running (SIGKILL).
    ~ServerProcess();

    /// Adds "NAME=value" entries to the sealed environment of the next start.
    void addEnvironment(std::vector<std::string> const& entries);

    /// Runs with `arguments` until it exits (at most `timeout`), collecting standard output and error.
    [[nodiscard]] ProcessResult run(
        std::vector<std::string> const& arguments, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    /// Starts with `arguments` and waits until GET /api/bootstrap on `port` answers; returns the token, or
    /// nullopt when the server did not come up within 20 s.
    [[nodiscard]] std::optional<std::string> start(std::vector<std::string> const& arguments, std::uint16_t port);

    /// The running process, or -1.
    [[nodiscard]] pid_t pid() const noexcept { return m_pid; }
    /// Sends `signal` to the running process.
    void signal(int number) const;
    /// Waits for the running process to exit; its exit status, or -1 after `timeout` or an abnormal end.
    [[nodiscard]] int waitForExit(std::chrono::milliseconds timeout);

private:
    [[nodiscard]] pid_t spawn(std::vector<std::string> const& arguments, int outFd, int errFd) const;

    std::filesystem::path m_binary;
    std::vector<std::string> m_environment;
    pid_t m_pid = -1;
};

/// The built TrovefoldServer.
[[nodiscard]] std::filesystem::path serverBinary();

} // namespace trovefold::testing
