// ports.cpp: asking the system for a free loopback port, and plain sockets to loopback ports.
#include "tests/support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace trovefold::testing {

namespace {

sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

LoopbackListener listenOnLoopback()
{
    LoopbackListener listener { UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) };
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    if (listener.socket.get() < 0
        || ::bind(listener.socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0
        || ::listen(listener.socket.get(), SOMAXCONN) != 0
        || ::getsockname(listener.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    listener.port = ntohs(address.sin_port);
    return listener;
}

std::uint16_t freePort() { return listenOnLoopback().port; }

UniqueFd connectToLoopback(int port)
{
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in const address = loopbackAddress(port);
    if (socket.get() < 0 || ::connect(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return UniqueFd();
    return socket;
}

bool accepts(int port) { return connectToLoopback(port).get() >= 0; }

} // namespace trovefold::testing
