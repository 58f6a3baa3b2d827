// attempt_log.h: the log events of one request attempt of a cloud transport, the same for every provider.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "server/core/json.h"

namespace trovefold::cloud {

class EventLog;

/// Logs "<prefix>_request_started" when made, then at most one outcome: "<prefix>_request_failed" (no answer),
/// "<prefix>_response" or "<prefix>_response_failed". Every event names the method, the URL in its safe form and
/// the attempt number; outcomes add the time since the start. A null log records nothing.
class AttemptLog {
public:
    AttemptLog(EventLog* log, std::string_view prefix, std::string_view method, std::string_view url, int attempt,
        std::size_t uploadBytes);

    /// No answer arrived; `safeError` is already reduced for the log.
    void sendFailed(std::string_view safeError) const;
    /// An answer with `status` and a body of `downloadBytes`.
    void answered(int status, std::size_t downloadBytes) const;
    /// An answer with `status` that is a failure, or whose body could not be read.
    void answerFailed(int status, std::string_view error) const;

private:
    [[nodiscard]] json::Object fields() const;
    void log(std::string_view outcome, json::Object fields) const;

    EventLog* m_log;
    std::string m_prefix;
    std::string m_method;
    std::string m_target;
    int m_attempt;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace trovefold::cloud
