// hang_up_watch.h: noticing, while a handler waits, that the client has closed its connection.
#pragma once

#include <functional>
#include <thread>

#include "server/http/message.h"

namespace trovefold::server {

/// Calls `onHangUp` once, on the watch's own thread, when the client of `request` closes (or resets) its
/// connection while the watch lives. For a handler that waits long without reading or writing (a sign-in in the
/// user's browser), so that an abandoned request does not keep it waiting. A request without a connection is
/// never reported. The destructor ends the watch within about 100 ms and joins its thread; `onHangUp` must not
/// destroy the watch.
class HangUpWatch {
public:
    HangUpWatch(HttpRequest const& request, std::function<void()> onHangUp);
    HangUpWatch(HangUpWatch const&) = delete;
    HangUpWatch& operator=(HangUpWatch const&) = delete;
    ~HangUpWatch() = default;

private:
    std::jthread m_thread;
};

} // namespace trovefold::server
