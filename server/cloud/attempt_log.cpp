// attempt_log.cpp: the events of one request attempt.
#include "server/cloud/attempt_log.h"

#include <cstdint>
#include <utility>

#include "server/cloud/event_log.h"
#include "server/cloud/url.h"

namespace trovefold::cloud {

AttemptLog::AttemptLog(EventLog* log, std::string_view prefix, std::string_view method, std::string_view url,
    int attempt, std::size_t uploadBytes)
    : m_log(log)
    , m_prefix(prefix)
    , m_method(method)
    , m_target(safeRequestTarget(url))
    , m_attempt(attempt)
    , m_start(std::chrono::steady_clock::now())
{
    auto started = fields();
    started.set("uploadBytes", json::Value::integer(static_cast<std::int64_t>(uploadBytes)));
    this->log("_request_started", std::move(started));
}

json::Object AttemptLog::fields() const
{
    json::Object object;
    object.set("method", json::Value(m_method));
    object.set("target", json::Value(m_target));
    object.set("attempt", json::Value::integer(m_attempt));
    return object;
}

void AttemptLog::log(std::string_view outcome, json::Object fields) const
{
    if (m_log != nullptr)
        m_log->log(m_prefix + std::string(outcome), std::move(fields));
}

namespace {

std::int64_t millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

void AttemptLog::sendFailed(std::string_view safeError) const
{
    auto failed = fields();
    failed.set("durationMs", json::Value::integer(millisSince(m_start)));
    failed.set("error", json::Value(safeError));
    log("_request_failed", std::move(failed));
}

void AttemptLog::answered(int status, std::size_t downloadBytes) const
{
    auto answer = fields();
    answer.set("status", json::Value::integer(status));
    answer.set("durationMs", json::Value::integer(millisSince(m_start)));
    answer.set("downloadBytes", json::Value::integer(static_cast<std::int64_t>(downloadBytes)));
    log("_response", std::move(answer));
}

void AttemptLog::answerFailed(int status, std::string_view error) const
{
    auto failed = fields();
    failed.set("status", json::Value::integer(status));
    failed.set("durationMs", json::Value::integer(millisSince(m_start)));
    failed.set("error", json::Value(error));
    log("_response_failed", std::move(failed));
}

} // namespace trovefold::cloud
