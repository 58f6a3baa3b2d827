// desktop_environment.cpp: Qt's desktop services and the notification service behind the launcher's environment.
#include "menubar/desktop_environment.h"

#include "menubar/fallback_window.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariantMap>

#include <utility>

namespace trovefold::menubar {

namespace {

// The freedesktop notification service's Notify call over D-Bus. Qt's QSystemTrayIcon::showMessage reaches this service
// only through a StatusNotifierItem tray; with an XEmbed tray (and without any tray) it would draw its own balloon.
bool sendDesktopNotification(QString const& title, QString const& text)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("Notify"));
    QVariantMap const hints { { QStringLiteral("desktop-entry"), QStringLiteral("app.trovefold.Trovefold") } };
    call << QStringLiteral("Trovefold Pro") << 0U << QStringLiteral("app.trovefold.Trovefold") << title << text
         << QStringList() << hints << -1;
    // The service is often started on demand by this very call, which may take a moment.
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

} // namespace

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

void DesktopEnvironment::notify(QString const& title, QString const& text)
{
    if (sendDesktopNotification(title, text))
        return;
    if (m_tray != nullptr && m_tray->isVisible()) {
        m_tray->showMessage(title, text, QSystemTrayIcon::Warning);
        return;
    }
    if (m_window != nullptr)
        m_window->showNotice(title, text);
}

void DesktopEnvironment::runAfter(std::chrono::milliseconds delay, std::function<void()> task)
{
    QTimer::singleShot(delay, QCoreApplication::instance(), std::move(task));
}

void DesktopEnvironment::quitApplication() { QCoreApplication::quit(); }

} // namespace trovefold::menubar
