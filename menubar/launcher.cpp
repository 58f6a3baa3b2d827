// launcher.cpp: starting, stopping and watching the server process.
#include "menubar/launcher.h"

#include <QMetaObject>
#include <QProcess>

#include <utility>

namespace trovefold::menubar {

Launcher::Launcher(QString serverExecutable, LauncherEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_serverExecutable(std::move(serverExecutable))
    , m_environment(environment)
{
}

// A QProcess child still running here is killed by its own destructor; the orderly path is quitApplication.
Launcher::~Launcher() = default;

void Launcher::openTrovefold()
{
    if (!isServerRunning())
        startServer();
    openServerAddressAfter(OpenDelayOnRequest);
}

void Launcher::startServer()
{
    if (isServerRunning()) {
        updateMenuState();
        return;
    }
    auto* process = new QProcess(this);
    process->setProgram(m_serverExecutable);
    process->setArguments({ QString::fromLatin1(NoBrowserArgument) });
    // The server reads nothing; its output (normally none) goes where the launcher's goes.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // The end is handled on a later turn of the event loop, so a process that ended while a newer one was
    // being started is judged against whatever is recorded by then.
    connect(process, &QProcess::finished, this, [this, process] {
        QMetaObject::invokeMethod(
            this, [this, process] { processEnded(process); }, Qt::QueuedConnection);
    });
    process->start();
    if (!process->waitForStarted(-1)) {
        QString const reason = process->errorString();
        delete process;
        m_environment.showAlert(QString::fromLatin1(StartFailedMessage), reason);
        return;
    }
    m_serverProcess = process;
    updateMenuState();
    openServerAddressAfter(OpenDelayAfterStart);
}

void Launcher::stopServer()
{
    if (isServerRunning())
        m_serverProcess->terminate();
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
    m_serverProcess->terminate();
    if (waitForServerExit(ExitWaitLimit))
        return;
    m_serverProcess->kill();
    waitForServerExit(ExitWaitLimit);
}

bool Launcher::isServerRunning() const
{
    return m_serverProcess != nullptr && m_serverProcess->state() != QProcess::NotRunning;
}

MenuState Launcher::menuState() const
{
    bool const running = isServerRunning();
    return { .openEnabled = running, .startEnabled = !running, .stopEnabled = running };
}

qint64 Launcher::serverProcessId() const
{
    return m_serverProcess == nullptr ? 0 : m_serverProcess->processId();
}

bool Launcher::waitForServerExit(std::chrono::milliseconds limit)
{
    if (!isServerRunning())
        return true;
    return m_serverProcess->waitForFinished(static_cast<int>(limit.count()));
}

void Launcher::updateMenuState()
{
    emit menuStateChanged();
}

void Launcher::openServerAddressAfter(std::chrono::milliseconds delay)
{
    // The environment outlives the launcher and every task it runs, so the task holds it alone.
    m_environment.runAfter(
        delay, [&environment = m_environment] { environment.openUrl(QUrl(QString::fromLatin1(ServerAddress))); });
}

void Launcher::processEnded(QProcess* process)
{
    // Compared by the handle, not the process id: an id can be reused by a later process, a live handle cannot.
    if (process == m_serverProcess) {
        m_serverProcess = nullptr;
        updateMenuState();
    }
    process->deleteLater();
}

} // namespace trovefold::menubar
