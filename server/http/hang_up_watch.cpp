// hang_up_watch.cpp: a thread that asks the connection, 100 ms at a time, whether the client has gone.
#include "server/http/hang_up_watch.h"

#include <chrono>
#include <utility>

namespace trovefold::server {

HangUpWatch::HangUpWatch(HttpRequest const& request, std::function<void()> onHangUp)
{
    PeerConnection const* peer = request.peer;
    if (peer == nullptr)
        return;
    m_thread = std::jthread([peer, onHangUp = std::move(onHangUp)](std::stop_token const& stop) {
        // Short slices keep the destructor quick: the owner's wait usually ends for some other reason.
        while (!stop.stop_requested()) {
            if (peer->waitForHangUp(std::chrono::milliseconds(100))) {
                onHangUp();
                return;
            }
        }
    });
}

} // namespace trovefold::server
