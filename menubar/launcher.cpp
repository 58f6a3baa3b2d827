// launcher.cpp: starting, stopping and watching the server process.
#include "menubar/launcher.h"

#include "menubar/adopted_server.h"
#include "menubar/messages.h"
#include "menubar/server_port.h"

#include <QMetaObject>
#include <QPointer>
#include <QProcess>

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

namespace trovefold::menubar {

namespace {

// The server's start-failure lines that the launcher can put into the user's words.
constexpr char PortInUseLine[] = "Address already in use";
constexpr char FolderInUseLine[] = "another Trovefold uses this folder";
constexpr char FolderBlockedLine[] = "the data folder";

QString reasonFromLog(QString const& entry)
{
    if (entry.contains(QLatin1String(PortInUseLine)))
        return message(Message::PortInUse);
    if (entry.contains(QLatin1String(FolderInUseLine)))
        return message(Message::FolderInUse);
    if (entry.contains(QLatin1String(FolderBlockedLine)))
        return message(Message::FolderBlocked).arg(entry);
    return message(Message::ServerReported).arg(entry);
}

QString endDescription(bool crashed, int exitCode)
{
    return message(crashed ? Message::Signal : Message::ExitStatus).arg(exitCode);
}

// For people reading the log: in English, with the signal's name.
QString crashLogLine(bool crashed, int exitCode)
{
    if (crashed)
        return QStringLiteral("TrovefoldServer ended by signal %1 (%2)")
            .arg(exitCode)
            .arg(QString::fromLocal8Bit(::strsignal(exitCode)));
    return QStringLiteral("TrovefoldServer ended with exit status %1").arg(exitCode);
}

} // namespace

Launcher::Launcher(QString serverExecutable, QStringList startupLogs, LauncherEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_serverExecutable(std::move(serverExecutable))
    , m_startupLogs(std::move(startupLogs))
    , m_environment(environment)
{
}

// A QProcess child still running here is killed by its own destructor; the orderly path is quitApplication.
Launcher::~Launcher() = default;

void Launcher::openTrovefold()
{
    if (!isServerRunning())
        startServer();
    openWhenServing(OpenDelayOnRequest);
}

void Launcher::startServer()
{
    if (isServerRunning()) {
        updateMenuState();
        return;
    }
    if (auto const holder = portHolder(ServerPort); holder && isOwnTrovefoldServer(*holder)) {
        adopt(holder->pid);
        return;
    }
    auto* process = new QProcess(this);
    process->setProgram(m_serverExecutable);
    process->setArguments({ QString::fromLatin1(NoBrowserArgument) });
    // The server reads nothing; its output (normally none) goes where the launcher's goes.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The kernel ends the server when the launcher ends, however that happens (kill -9, a lost X connection),
    // so that no server is left serving with nothing to stop it. A launcher that died before this call is
    // already gone: the child then ends at once instead of starting.
    pid_t const launcher = ::getpid();
    process->setChildProcessModifier([launcher] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != launcher)
            ::_exit(0);
    });
    // The end is handled on a later turn of the event loop, so a process that ended while a newer one was
    // being started is judged against whatever is recorded by then.
    connect(process, &QProcess::finished, this, [this, process] {
        QMetaObject::invokeMethod(this, [this, process] { processEnded(process); }, Qt::QueuedConnection);
    });
    // Only what the server writes from now on explains how this start went.
    m_startupLog = StartupLogWatch(m_startupLogs);
    process->start();
    if (!process->waitForStarted(-1)) {
        QString const reason = process->errorString();
        delete process;
        m_environment.showAlert(QString::fromLatin1(StartFailedMessage), reason);
        return;
    }
    m_serverProcess = process;
    m_stopRequested = false;
    ++m_start;
    m_startedAt.start();
    setState(ServerState::Starting);
    openWhenServing(OpenDelayAfterStart);
}

void Launcher::adopt(qint64 pid)
{
    auto* adopted = new AdoptedServer(pid, this);
    if (!adopted->isValid()) {
        delete adopted;
        return;
    }
    connect(adopted, &AdoptedServer::ended, this, &Launcher::adoptedEnded);
    m_adopted = adopted;
    m_stopRequested = false;
    ++m_start;
    m_startedAt.start();
    setState(ServerState::Running);
    openWhenServing(OpenDelayAfterStart);
}

void Launcher::stopServer()
{
    if (isServerRunning()) {
        m_stopRequested = true;
        terminateServer();
    }
    updateMenuState();
}

void Launcher::quitApplication()
{
    stopServerAndWait();
    m_environment.quitApplication();
}

void Launcher::stopServerAndWait()
{
    if (!isServerRunning())
        return;
    m_stopRequested = true;
    terminateServer();
    if (waitForServerExit(ExitWaitLimit))
        return;
    if (m_serverProcess != nullptr)
        m_serverProcess->kill();
    else
        m_adopted->kill();
    waitForServerExit(ExitWaitLimit);
}

bool Launcher::isServerRunning() const
{
    if (m_serverProcess != nullptr)
        return m_serverProcess->state() != QProcess::NotRunning;
    return m_adopted != nullptr && m_adopted->isRunning();
}

MenuState Launcher::menuState() const
{
    bool const running = isServerRunning();
    return { .openEnabled = running, .startEnabled = !running, .stopEnabled = running };
}

QString Launcher::statusText() const
{
    switch (m_state) {
    case ServerState::Stopped: return message(Message::TooltipStopped);
    case ServerState::Starting: return message(Message::TooltipStarting);
    case ServerState::Running: return message(Message::TooltipRunning);
    case ServerState::Failed: return message(Message::TooltipFailed).arg(m_failure);
    }
    return {};
}

qint64 Launcher::serverProcessId() const
{
    if (m_serverProcess != nullptr)
        return m_serverProcess->processId();
    return m_adopted == nullptr ? 0 : m_adopted->processId();
}

bool Launcher::waitForServerExit(std::chrono::milliseconds limit)
{
    if (!isServerRunning())
        return true;
    if (m_serverProcess != nullptr)
        return m_serverProcess->waitForFinished(static_cast<int>(limit.count()));
    return m_adopted->waitForExit(limit);
}

void Launcher::updateMenuState() { emit menuStateChanged(); }

void Launcher::setState(ServerState state, QString failure)
{
    m_state = state;
    m_failure = std::move(failure);
    updateMenuState();
}

void Launcher::openWhenServing(std::chrono::milliseconds delay)
{
    // The task may outlive the launcher (the environment's timers do); it then finds nothing to do.
    m_environment.runAfter(delay, [launcher = QPointer<Launcher>(this), start = m_start] {
        if (launcher)
            launcher->openIfServing(start);
    });
}

void Launcher::openIfServing(quint64 start)
{
    if (start != m_start || !isServerRunning())
        return; // another server by now, or none: its own start decides
    if (m_state == ServerState::Starting && m_serverProcess != nullptr
        && listensOn(m_serverProcess->processId(), ServerPort))
        setState(ServerState::Running);
    if (m_state == ServerState::Running) {
        m_environment.openUrl(QUrl(QString::fromLatin1(ServerAddress)));
        return;
    }
    if (std::chrono::milliseconds(m_startedAt.elapsed()) < StartWaitLimit) {
        m_environment.runAfter(ReadyPollInterval, [launcher = QPointer<Launcher>(this), start] {
            if (launcher)
                launcher->openIfServing(start);
        });
        return;
    }
    // Told once, by whichever opening gave up first; the server keeps its chance to come up.
    if (m_failure.isEmpty()) {
        m_failure = message(Message::NoAnswer);
        m_environment.notify(message(Message::CouldNotStart), m_failure);
        updateMenuState();
    }
}

void Launcher::terminateServer()
{
    if (m_serverProcess != nullptr)
        m_serverProcess->terminate();
    else if (m_adopted != nullptr)
        m_adopted->terminate();
}

void Launcher::processEnded(QProcess* process)
{
    process->deleteLater();
    // Compared by the handle, not the process id: an id can be reused by a later process, a live handle cannot.
    if (process != m_serverProcess)
        return;
    m_serverProcess = nullptr;
    if (m_stopRequested) {
        setState(ServerState::Stopped);
        return;
    }
    reportUnexpectedEnd(process->exitStatus() == QProcess::CrashExit, process->exitCode());
}

void Launcher::adoptedEnded()
{
    m_adopted->deleteLater();
    m_adopted = nullptr;
    setState(ServerState::Stopped);
    if (m_stopRequested)
        return;
    // Not a child: how it ended is not known to the launcher, only that nobody here asked for it.
    m_environment.notify(message(Message::HasStopped),
        message(Message::StoppedFromOutside) + QLatin1Char(' ') + message(Message::StartAgain));
}

void Launcher::reportUnexpectedEnd(bool crashed, int exitCode)
{
    bool const wasServing = m_state == ServerState::Running;
    // Read before the crash entry below is added to the same log.
    QString const logged = m_startupLog.newestEntry();
    bool const abnormal = crashed || exitCode != 0;
    if (abnormal && !m_startupLogs.isEmpty())
        appendStartupLogEntry(m_startupLogs.front(), crashLogLine(crashed, exitCode));

    if (!wasServing) {
        QString const reason = !logged.isEmpty() ? reasonFromLog(logged)
            : abnormal                           ? message(Message::Crashed).arg(endDescription(crashed, exitCode))
                                                 : message(Message::EndedAtOnce).arg(endDescription(crashed, exitCode));
        setState(ServerState::Failed, reason);
        m_environment.notify(message(Message::CouldNotStart), reason);
        return;
    }
    if (abnormal) {
        QString const reason = message(Message::Crashed).arg(endDescription(crashed, exitCode));
        setState(ServerState::Failed, reason);
        m_environment.notify(
            message(Message::StoppedUnexpectedly), reason + QLatin1Char(' ') + message(Message::StartAgain));
        return;
    }
    setState(ServerState::Stopped);
    m_environment.notify(message(Message::HasStopped),
        message(Message::StoppedFromOutside) + QLatin1Char(' ') + message(Message::StartAgain));
}

} // namespace trovefold::menubar
