// single_instance.cpp: QLocalServer/QLocalSocket with a one-line request and answer, ordered by a QLockFile.
#include "menubar/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace trovefold::menubar {

namespace {

constexpr char OpenRequest[] = "open\n";
constexpr char Acknowledgement[] = "ok\n";
constexpr int HandOverWaitMs = 3000;

// In a shared temporary folder another user could place a socket of that name; only one of ours is trusted.
bool isOwnedByUser(QString const& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && status.st_uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    QString const runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && isOwnedByUser(runtime))
        return runtime + QStringLiteral("/app.trovefold.Trovefold.launcher");
    return QDir::tempPath() + QStringLiteral("/app.trovefold.Trovefold.launcher-%1").arg(::getuid());
}

SingleInstance::Outcome SingleInstance::claim()
{
    QLockFile lock(m_socketPath + QStringLiteral(".lock"));
    // A launcher that died holding the lock leaves a stale file, which QLockFile recognises by its process id.
    if (!lock.tryLock(HandOverWaitMs))
        return Outcome::Unavailable;
    if (handOver())
        return Outcome::HandedOver;
    // Nobody answers: whatever socket is there was left by a launcher that ended without removing it.
    if (isOwnedByUser(m_socketPath))
        QLocalServer::removeServer(m_socketPath);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        delete server;
        return Outcome::Unavailable;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
    return Outcome::First;
}

bool SingleInstance::handOver() const
{
    if (!isOwnedByUser(m_socketPath))
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(HandOverWaitMs))
        return false;
    socket.write(OpenRequest);
    if (!socket.waitForBytesWritten(HandOverWaitMs))
        return false;
    // The answer comes once the first launcher has taken the request; a hung one does not answer, and then this
    // start goes on alone rather than leaving the user with nothing.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(HandOverWaitMs))
            return false;
    }
    return socket.readLine() == Acknowledgement;
}

void SingleInstance::answer()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine() == OpenRequest) {
                socket->write(Acknowledgement);
                socket->flush();
                emit openRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

} // namespace trovefold::menubar
