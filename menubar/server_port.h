// server_port.h: who listens on the server's loopback port, read from /proc (Linux).
#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace trovefold::menubar {

/// The process that holds a listening TCP socket on 127.0.0.1 (or on every IPv4 address) at a port.
struct PortHolder {
    /// 0 when the socket belongs to another user, whose processes this user cannot look into.
    qint64 pid = 0;
    bool sameUser = false;
    /// The holder's process name (its executable's name as the kernel keeps it, at most 15 characters).
    QString name;
};

/// True when the process `pid` itself holds a listening socket on the port. This, not an answer on the port,
/// tells that a server started by the launcher is up: another program could answer there.
[[nodiscard]] bool listensOn(qint64 pid, quint16 port);

/// The holder of the port, or none when nothing listens there.
[[nodiscard]] std::optional<PortHolder> portHolder(quint16 port);

/// True for a holder that is a Trovefold server of this user (one the launcher may take over and stop).
[[nodiscard]] bool isOwnTrovefoldServer(PortHolder const& holder);

} // namespace trovefold::menubar
