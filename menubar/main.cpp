// main.cpp: TrovefoldMenuBar: a tray icon (or a small window until there is a tray) that runs TrovefoldServer.
#include "menubar/autostart.h"
#include "menubar/command_line.h"
#include "menubar/desktop_environment.h"
#include "menubar/fallback_window.h"
#include "menubar/launcher.h"
#include "menubar/launcher_actions.h"
#include "menubar/quit_signals.h"
#include "menubar/server_log.h"
#include "menubar/single_instance.h"
#include "menubar/tray_icon.h"

#include <QApplication>
#include <QDir>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace {

using namespace trovefold::menubar;

/// How often a missing tray is looked for. At login the tray often comes up a second or two after the launcher;
/// a panel that is restarted later, or added by the user, appears whenever it does.
constexpr std::chrono::milliseconds TrayPollInterval { 500 };

Launcher* runningLauncher = nullptr;

// Qt ends the process with exit() when the X connection breaks, past the event loop and every destructor on
// main's stack; the server is then stopped here, as Exit would. (The kernel's parent-death signal ends it even
// without this, but without waiting for its graceful stop.)
void stopServerAtExit()
{
    if (runningLauncher != nullptr)
        runningLauncher->stopServerAndWait();
}

/// The tray icon once a tray is there, and the window until then.
class TrayOrWindow {
public:
    TrayOrWindow(LauncherActions& actions, Launcher& launcher, DesktopEnvironment& environment)
        : m_actions(actions)
        , m_launcher(launcher)
        , m_environment(environment)
    {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            showTray();
            return;
        }
        m_window = std::make_unique<FallbackWindow>(actions);
        m_environment.setWindow(m_window.get());
        m_window->show();
        QObject::connect(&m_trayPoll, &QTimer::timeout, [this] {
            if (QSystemTrayIcon::isSystemTrayAvailable())
                showTray();
        });
        m_trayPoll.start(TrayPollInterval);
    }

private:
    void showTray()
    {
        m_trayPoll.stop();
        m_tray = std::make_unique<TrayIcon>(m_actions, m_launcher);
        m_environment.setTray(&m_tray->icon());
        if (m_window) {
            m_environment.setWindow(nullptr);
            m_window->hide();
            m_window.release()->deleteLater(); // this may run from one of the window's own events
        }
    }

    LauncherActions& m_actions;
    Launcher& m_launcher;
    DesktopEnvironment& m_environment;
    QTimer m_trayPoll;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<FallbackWindow> m_window;
};

} // namespace

int main(int argc, char* argv[])
{
    if (auto const status = handleCommandLine(argc, argv))
        return *status;
    QApplication application(argc, argv);
    // The name is the program's, so that its windows' WM_CLASS matches the desktop entry's StartupWMClass; what
    // the user reads is the display name.
    QApplication::setApplicationName(QStringLiteral("TrovefoldMenuBar"));
    QApplication::setApplicationDisplayName(QStringLiteral("Trovefold Pro"));
    QApplication::setApplicationVersion(QString::fromLatin1(LauncherVersion));
    QApplication::setDesktopFileName(QStringLiteral("app.trovefold.Trovefold"));
    // The launcher lives in the tray: closing an alert must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::defaultSocketPath());
    if (instance.claim() == SingleInstance::Outcome::HandedOver)
        return 0;

    DesktopEnvironment environment;
    // The installed layout keeps both programs in one folder, as an application bundle would.
    Launcher launcher(QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("TrovefoldServer")),
        defaultStartupLogs(), environment);
    QObject::connect(&instance, &SingleInstance::openRequested, &launcher, &Launcher::openTrovefold);
    Autostart const autostart(Autostart::defaultEntryPath(), QApplication::applicationFilePath());
    LauncherActions actions(launcher, &autostart);
    QuitSignals quitSignals([&launcher] { launcher.quitApplication(); });
    // However the event loop ends, the server does not outlive its launcher.
    QObject::connect(&application, &QApplication::aboutToQuit, &launcher, &Launcher::stopServerAndWait);
    runningLauncher = &launcher;
    std::atexit(stopServerAtExit);

    TrayOrWindow shown(actions, launcher, environment);
    QTimer::singleShot(0, &launcher, &Launcher::startServer);
    int const status = QApplication::exec();
    runningLauncher = nullptr;
    return status;
}
