// adopted_server.cpp: pidfd_open, poll and pidfd_send_signal (Linux 5.3 and later).
#include "menubar/adopted_server.h"

#include <QSocketNotifier>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace trovefold::menubar {

namespace {

// glibc 2.36 declares the wrappers only with <sys/pidfd.h>, which older systems lack; the calls are plain syscalls.
int openPidfd(qint64 pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

} // namespace

AdoptedServer::AdoptedServer(qint64 pid, QObject* parent)
    : QObject(parent)
    , m_pid(pid)
    , m_pidfd(pid > 0 ? openPidfd(pid) : -1)
{
    if (m_pidfd < 0)
        return;
    // A pidfd turns readable when its process ends.
    m_notifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        m_notifier->setEnabled(false);
        emit ended();
    });
}

AdoptedServer::~AdoptedServer()
{
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

bool AdoptedServer::isRunning() const { return waitForExit(std::chrono::milliseconds(0)) == false; }

void AdoptedServer::terminate() const { sendSignal(SIGTERM); }

void AdoptedServer::kill() const { sendSignal(SIGKILL); }

bool AdoptedServer::waitForExit(std::chrono::milliseconds limit) const
{
    if (m_pidfd < 0)
        return true;
    pollfd watched { .fd = m_pidfd, .events = POLLIN, .revents = 0 };
    int const ready = ::poll(&watched, 1, static_cast<int>(limit.count()));
    return ready > 0;
}

void AdoptedServer::sendSignal(int number) const
{
    if (m_pidfd >= 0)
        static_cast<void>(::syscall(SYS_pidfd_send_signal, m_pidfd, number, nullptr, 0)); // an ended one needs none
}

} // namespace trovefold::menubar
