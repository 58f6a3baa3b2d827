// server_port.cpp: listening sockets from /proc/net/tcp, matched to processes through /proc/<pid>/fd.
#include "menubar/server_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <unistd.h>

namespace trovefold::menubar {

namespace {

struct ListeningSocket {
    QString inode;
    uint uid = 0;
};

constexpr char ListenState[] = "0A";
// Local addresses in /proc/net/tcp are the IPv4 address as one hexadecimal word in host order (little-endian
// here): 127.0.0.1 and 0.0.0.0.
constexpr char LoopbackAddress[] = "0100007F";
constexpr char AnyAddress[] = "00000000";

QList<ListeningSocket> listeningSockets(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    QString const wantedPort = QStringLiteral("%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    QList<ListeningSocket> sockets;
    table.readLine(); // the column titles
    // Columns: sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        QStringList const fields = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        if (fields.size() < 10 || fields[3] != QLatin1String(ListenState))
            continue;
        QStringList const local = fields[1].split(QLatin1Char(':'));
        if (local.size() != 2 || local[1] != wantedPort
            || (local[0] != QLatin1String(LoopbackAddress) && local[0] != QLatin1String(AnyAddress)))
            continue;
        sockets.push_back({ fields[9], fields[7].toUInt() });
    }
    return sockets;
}

bool holdsSocket(QString const& pid, QSet<QString> const& links)
{
    QDir const descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    // Another user's descriptors cannot be listed: such a process never matches.
    for (QString const& entry : descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (links.contains(QFileInfo(descriptors.filePath(entry)).symLinkTarget().section(QLatin1Char('/'), -1)))
            return true;
    }
    return false;
}

QSet<QString> socketLinks(QList<ListeningSocket> const& sockets)
{
    QSet<QString> links;
    for (ListeningSocket const& socket : sockets)
        links.insert(QStringLiteral("socket:[%1]").arg(socket.inode));
    return links;
}

QString processName(QString const& pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

} // namespace

bool listensOn(qint64 pid, quint16 port)
{
    QList<ListeningSocket> const sockets = listeningSockets(port);
    return !sockets.isEmpty() && pid > 0 && holdsSocket(QString::number(pid), socketLinks(sockets));
}

std::optional<PortHolder> portHolder(quint16 port)
{
    QList<ListeningSocket> const sockets = listeningSockets(port);
    if (sockets.isEmpty())
        return std::nullopt;
    uint const uid = ::getuid();
    QList<ListeningSocket> ours;
    for (ListeningSocket const& socket : sockets) {
        if (socket.uid == uid)
            ours.push_back(socket);
    }
    if (ours.isEmpty())
        return PortHolder {};
    QSet<QString> const links = socketLinks(ours);
    for (QString const& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        qint64 const number = pid.toLongLong(&isNumber);
        if (isNumber && holdsSocket(pid, links))
            return PortHolder { .pid = number, .sameUser = true, .name = processName(pid) };
    }
    // The socket is this user's but no process of ours holds it any more (it is closing).
    return PortHolder { .pid = 0, .sameUser = true, .name = {} };
}

bool isOwnTrovefoldServer(PortHolder const& holder)
{
    return holder.sameUser && holder.pid > 0 && holder.name == QLatin1String("TrovefoldServer");
}

} // namespace trovefold::menubar
