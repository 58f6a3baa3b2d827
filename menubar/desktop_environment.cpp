// desktop_environment.cpp: Qt's desktop services behind the launcher's environment.
#include "menubar/desktop_environment.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QTimer>

#include <utility>

namespace trovefold::menubar {

void DesktopEnvironment::openUrl(QUrl const& url)
{
    // Qt hands the address to the desktop's handler (xdg-open or the portal) as one argument, never to a shell.
    static_cast<void>(QDesktopServices::openUrl(url)); // a browser that does not open leaves nothing to undo
}

void DesktopEnvironment::showAlert(QString const& message, QString const& details)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Trovefold Pro"));
    box.setText(message);
    box.setInformativeText(details);
    box.exec();
}

void DesktopEnvironment::runAfter(std::chrono::milliseconds delay, std::function<void()> task)
{
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(task));
}

void DesktopEnvironment::quitApplication()
{
    QCoreApplication::quit();
}

} // namespace trovefold::menubar
