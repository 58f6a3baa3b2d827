// main.cpp: TrovefoldMenuBar: a tray icon (or a small window without a tray) that runs TrovefoldServer.
#include "menubar/desktop_environment.h"
#include "menubar/fallback_window.h"
#include "menubar/launcher.h"
#include "menubar/launcher_actions.h"
#include "menubar/quit_signals.h"
#include "menubar/tray_icon.h"

#include <QApplication>
#include <QDir>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

int main(int argc, char* argv[])
{
    using namespace trovefold::menubar;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trovefold Pro"));
    QApplication::setDesktopFileName(QStringLiteral("app.trovefold.Trovefold"));
    // The launcher lives in the tray: closing an alert must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    DesktopEnvironment environment;
    // The installed layout keeps both programs in one folder, as an application bundle would.
    Launcher launcher(
        QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("TrovefoldServer")), environment);
    LauncherActions actions(launcher);
    QuitSignals quitSignals([&launcher] { launcher.quitApplication(); });
    // However the event loop ends, the server does not outlive its launcher.
    QObject::connect(&application, &QApplication::aboutToQuit, &launcher, &Launcher::stopServerAndWait);

    std::unique_ptr<TrayIcon> tray;
    std::unique_ptr<FallbackWindow> window;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray = std::make_unique<TrayIcon>(actions);
    } else {
        window = std::make_unique<FallbackWindow>(actions);
        window->show();
    }
    QTimer::singleShot(0, &launcher, &Launcher::startServer);
    return QApplication::exec();
}
