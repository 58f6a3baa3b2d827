// launcher.h: the tray launcher's logic: starts, stops and watches TrovefoldServer and opens its page.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QProcess;

namespace trovefold::menubar {

/// Everything the launcher asks of the desktop, behind one small interface so tests can record and drive it.
class LauncherEnvironment
{
public:
    virtual ~LauncherEnvironment() = default;
    /// Opens the address in the default browser; a failure is ignored, as nothing could be done about it.
    virtual void openUrl(QUrl const& url) = 0;
    /// Shows a modal alert and returns once the user has dismissed it.
    virtual void showAlert(QString const& message, QString const& details) = 0;
    /// Runs the task once on the main thread after the delay.
    virtual void runAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    /// Ends the launcher's event loop.
    virtual void quitApplication() = 0;
};

/// Which of the menu's server actions can be chosen.
struct MenuState
{
    bool openEnabled = false;
    bool startEnabled = true;
    bool stopEnabled = false;
    bool operator==(MenuState const&) const = default;
};

/// The server's fixed local address: the launcher never passes a port, so the server listens on its default.
inline constexpr char ServerAddress[] = "http://127.0.0.1:8765/";
/// The one argument the server is started with: the launcher opens the page itself.
inline constexpr char NoBrowserArgument[] = "--no-browser";
inline constexpr std::chrono::milliseconds OpenDelayAfterStart { 800 };
inline constexpr std::chrono::milliseconds OpenDelayOnRequest { 700 };
/// How long Exit waits for a terminated server before killing it: the server's own graceful stop takes
/// at most 5 s, so a server still there well after that is hung, and the launcher must still be able to end.
inline constexpr std::chrono::milliseconds ExitWaitLimit { 15000 };
inline constexpr char StartFailedMessage[] = "Trovefold Pro could not start";

/// Owns the server child process. Every method runs on the main thread; the end of a process is handled
/// there too, after a hop through the event loop.
class Launcher : public QObject
{
    Q_OBJECT
public:
    Launcher(QString serverExecutable, LauncherEnvironment& environment, QObject* parent = nullptr);
    ~Launcher() override;

    /// Starts the server when it is not running, then opens the page 0.7 s later.
    void openTrovefold();
    /// Starts the server with "--no-browser" unless it runs already; opens the page 0.8 s after a start.
    /// A server that cannot be started gives a modal alert with the system's reason and changes nothing.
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
    /// The process id of the recorded server, or 0 when none is recorded.
    [[nodiscard]] qint64 serverProcessId() const;
    /// Blocks until the recorded server has ended or the limit has passed; true when no server runs any more.
    /// Its end is still handled later on the event loop, as for any other end.
    bool waitForServerExit(std::chrono::milliseconds limit);

signals:
    /// The server was started, has ended, or a menu refresh was asked for; read menuState().
    void menuStateChanged();

private:
    void updateMenuState();
    void openServerAddressAfter(std::chrono::milliseconds delay);
    void processEnded(QProcess* process);

    QString m_serverExecutable;
    LauncherEnvironment& m_environment;
    QProcess* m_serverProcess = nullptr;
};

} // namespace trovefold::menubar
