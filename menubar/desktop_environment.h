// desktop_environment.h: the launcher's environment on a real desktop: browser, messages, timers, quit.
#pragma once

#include "menubar/launcher.h"

class QSystemTrayIcon;

namespace trovefold::menubar {

class FallbackWindow;

class DesktopEnvironment final : public LauncherEnvironment {
public:
    void openUrl(QUrl const& url) override;
    void showAlert(QString const& message, QString const& details) override;
    /// Through the freedesktop notification service when the session has one; else the tray icon's own message,
    /// or the window shown without a tray.
    void notify(QString const& title, QString const& text) override;
    void runAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
    void quitApplication() override;

    /// Where notify() goes without a notification service; either may be null.
    void setTray(QSystemTrayIcon* tray) { m_tray = tray; }
    void setWindow(FallbackWindow* window) { m_window = window; }

private:
    QSystemTrayIcon* m_tray = nullptr;
    FallbackWindow* m_window = nullptr;
};

} // namespace trovefold::menubar
