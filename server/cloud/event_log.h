// event_log.h: the seam through which cloud transports report request events (the sync log implements it).
#pragma once

#include <string_view>

#include "server/core/json.h"

namespace trovefold::cloud {

/// A sink for diagnostic events. Implementations must be safe to call from several threads at once and must
/// never fail the caller. Callers pass only reduced URLs (safeRequestTarget) and reduced error texts.
class EventLog {
public:
    virtual ~EventLog() = default;
    /// Records `event` with `fields`.
    virtual void log(std::string_view event, json::Object fields) = 0;

protected:
    EventLog() = default;
    EventLog(EventLog const&) = default;
    EventLog& operator=(EventLog const&) = default;
};

} // namespace trovefold::cloud
