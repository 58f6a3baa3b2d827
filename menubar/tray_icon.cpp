// tray_icon.cpp: the tray icon, its tooltip and menu, and the glyph in the theme's foreground colour.
#include "menubar/tray_icon.h"

#include "menubar/launcher_actions.h"
#include "menubar/status_icon.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

namespace trovefold::menubar {

TrayIcon::TrayIcon(LauncherActions const& actions, QObject* parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(new QSystemTrayIcon(this))
    , m_exit(actions.exitAction())
{
    actions.addTo(*m_menu);
    // The tray has no place for an accessible text of its own; screen readers read the menu's name.
    m_menu->setAccessibleName(QStringLiteral("Trovefold Pro"));
    setGlyph();
    m_icon->setToolTip(QStringLiteral("Trovefold Pro Desktop"));
    m_icon->setContextMenu(m_menu.get());
    // Most Linux trays open the menu on a right click only; a left click opens it too, as users expect here.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos());
    });
    QGuiApplication::instance()->installEventFilter(this);
    m_menu->installEventFilter(this);
    m_icon->show();
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QGuiApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        setGlyph();
    // Qt looks for a window shortcut in the window its menu belongs to, and a tray menu belongs to none: whether
    // Ctrl+Q in the open menu found Exit depended on which window Qt took as active, so the menu takes it here.
    if (watched == m_menu.get() && event->type() == QEvent::KeyPress
        && QKeySequence(static_cast<QKeyEvent*>(event)->keyCombination()) == m_exit->shortcut()) {
        m_menu->close();
        m_exit->trigger();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::setGlyph()
{
    // Linux panels tell no application their colour; the theme's window text colour is the panel's text colour
    // on light and dark themes alike, and it is read again at every rendering.
    m_icon->setIcon(QIcon(new StatusIconEngine([] { return QGuiApplication::palette().color(QPalette::WindowText); })));
}

} // namespace trovefold::menubar
