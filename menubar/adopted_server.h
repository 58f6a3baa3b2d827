// adopted_server.h: a Trovefold server of this user that the launcher did not start but has taken over.
#pragma once

#include <QObject>

#include <chrono>

class QSocketNotifier;

namespace trovefold::menubar {

/// Watches and ends a process that is no child of the launcher, through a pidfd: unlike its process id, the
/// descriptor can never come to name another process once this one has ended.
class AdoptedServer : public QObject {
    Q_OBJECT
public:
    /// Fails (isValid() false) when the process has already gone or cannot be watched.
    explicit AdoptedServer(qint64 pid, QObject* parent = nullptr);
    ~AdoptedServer() override;

    [[nodiscard]] bool isValid() const { return m_pidfd >= 0; }
    [[nodiscard]] qint64 processId() const { return m_pid; }
    [[nodiscard]] bool isRunning() const;
    /// SIGTERM: the server's graceful stop.
    void terminate() const;
    void kill() const;
    /// Blocks until the process has ended or the limit has passed; true when it has ended.
    bool waitForExit(std::chrono::milliseconds limit) const;

signals:
    /// Emitted once, on the event loop, when the process has ended.
    void ended();

private:
    void sendSignal(int number) const;

    qint64 m_pid;
    int m_pidfd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace trovefold::menubar
