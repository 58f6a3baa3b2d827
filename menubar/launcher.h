// launcher.h: the tray launcher's logic: starts, stops and watches TrovefoldServer and opens its page.
#pragma once

#include "menubar/server_log.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>

class QProcess;

namespace trovefold::menubar {

class AdoptedServer;

/// Everything the launcher asks of the desktop, behind one small interface so tests can record and drive it.
class LauncherEnvironment {
public:
    virtual ~LauncherEnvironment() = default;
    /// Opens the address in the default browser; a failure is ignored, as nothing could be done about it.
    virtual void openUrl(QUrl const& url) = 0;
    /// Shows a modal alert and returns once the user has dismissed it.
    virtual void showAlert(QString const& message, QString const& details) = 0;
    /// Tells the user something without stopping them: a desktop notification, or where there is none, the
    /// tray's own message or the window shown without a tray.
    virtual void notify(QString const& title, QString const& text) = 0;
    /// Runs the task once on the main thread after the delay.
    virtual void runAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    /// Ends the launcher's event loop.
    virtual void quitApplication() = 0;
};

/// Which of the menu's server actions can be chosen.
struct MenuState {
    bool openEnabled = false;
    bool startEnabled = true;
    bool stopEnabled = false;
    bool operator==(MenuState const&) const = default;
};

/// What the launcher knows of its server, shown in the tooltip.
enum class ServerState {
    Stopped,
    Starting, // started, not yet listening on its port
    Running,
    Failed, // could not start, or ended by itself; failure() says why
};

/// The server's fixed local address: the launcher never passes a port, so the server listens on its default.
inline constexpr char ServerAddress[] = "http://127.0.0.1:8765/";
inline constexpr quint16 ServerPort = 8765;
/// The one argument the server is started with: the launcher opens the page itself.
inline constexpr char NoBrowserArgument[] = "--no-browser";
inline constexpr std::chrono::milliseconds OpenDelayAfterStart { 800 };
inline constexpr std::chrono::milliseconds OpenDelayOnRequest { 700 };
/// How long Exit waits for a terminated server before killing it: the server's own graceful stop takes
/// at most 5 s, so a server still there well after that is hung, and the launcher must still be able to end.
inline constexpr std::chrono::milliseconds ExitWaitLimit { 15000 };
inline constexpr char StartFailedMessage[] = "Trovefold Pro could not start";
/// How often a starting server is looked at, and how long it may take to listen: opening a large inventory or
/// copying an older installation's data can take a while, a hung start is still told in the end.
inline constexpr std::chrono::milliseconds ReadyPollInterval { 100 };
inline constexpr std::chrono::milliseconds StartWaitLimit { 120000 };

/// Owns the server child process. Every method runs on the main thread; the end of a process is handled
/// there too, after a hop through the event loop.
///
/// The page is opened only on a server that is the launcher's own: its child once that child itself listens on
/// the port, or a Trovefold server of this user found on the port (left behind by an earlier launcher), which it
/// then owns like a child. A child that ends before it listens failed to start: the user is told why, from the
/// startup log, and no page is opened on whatever else holds the port.
class Launcher : public QObject {
    Q_OBJECT
public:
    /// `startupLogs` are where the server writes its start failures (defaultStartupLogs() for the real one); the
    /// first also receives an entry for each crash of the server.
    Launcher(
        QString serverExecutable, QStringList startupLogs, LauncherEnvironment& environment, QObject* parent = nullptr);
    ~Launcher() override;

    /// Starts the server when it is not running, then opens the page 0.7 s later, or once the server listens.
    void openTrovefold();
    /// Starts the server with "--no-browser" unless it runs already; opens the page 0.8 s after a start, or once
    /// the server listens if that takes longer. A server that cannot be started gives a modal alert with the
    /// system's reason and changes nothing. A Trovefold server of this user already on the port is taken over.
    void startServer();
    /// Sends SIGTERM to a running server; the server is forgotten once it has ended.
    void stopServer();
    /// Terminates a running server, waits for it to end and then ends the application.
    void quitApplication();
    /// Terminates a running server and waits for it to end; one that is still there after ExitWaitLimit is
    /// killed. Also run when the application ends some other way (the session closing, a signal).
    void stopServerAndWait();

    [[nodiscard]] bool isServerRunning() const;
    [[nodiscard]] MenuState menuState() const;
    [[nodiscard]] ServerState serverState() const { return m_state; }
    /// Why the server is in the failed state (a sentence for the user), else empty.
    [[nodiscard]] QString failure() const { return m_failure; }
    /// The tooltip: the product's name and the server's state.
    [[nodiscard]] QString statusText() const;
    /// The process id of the recorded server, or 0 when none is recorded.
    [[nodiscard]] qint64 serverProcessId() const;
    /// Blocks until the recorded server has ended or the limit has passed; true when no server runs any more.
    /// Its end is still handled later on the event loop, as for any other end.
    bool waitForServerExit(std::chrono::milliseconds limit);

signals:
    /// The server was started, is up, has ended, or a menu refresh was asked for; read menuState() and
    /// serverState().
    void menuStateChanged();

private:
    void updateMenuState();
    void setState(ServerState state, QString failure = {});
    void adopt(qint64 pid);
    /// Opens the page after `delay` once the server of this start listens; gives up on another start's server.
    void openWhenServing(std::chrono::milliseconds delay);
    void openIfServing(quint64 start);
    void terminateServer();
    void processEnded(QProcess* process);
    void adoptedEnded();
    /// Tells the user how a server they did not stop ended, and logs a crash.
    void reportUnexpectedEnd(bool crashed, int exitCode);

    QString m_serverExecutable;
    QStringList m_startupLogs;
    LauncherEnvironment& m_environment;
    QProcess* m_serverProcess = nullptr;
    AdoptedServer* m_adopted = nullptr;
    ServerState m_state = ServerState::Stopped;
    QString m_failure;
    /// Counts the starts, so that a delayed opening never acts for a later start's server.
    quint64 m_start = 0;
    QElapsedTimer m_startedAt;
    StartupLogWatch m_startupLog;
    bool m_stopRequested = false;
};

} // namespace trovefold::menubar
