// desktop_environment.h: the launcher's environment on a real desktop: browser, message box, timers, quit.
#pragma once

#include "menubar/launcher.h"

namespace trovefold::menubar {

class DesktopEnvironment final : public LauncherEnvironment
{
public:
    void openUrl(QUrl const& url) override;
    void showAlert(QString const& message, QString const& details) override;
    void runAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
    void quitApplication() override;
};

} // namespace trovefold::menubar
