// tray_icon.cpp: the tray icon in the form that reads on the panel, its tooltip and menu.
#include "menubar/tray_icon.h"

#include "menubar/launcher.h"
#include "menubar/launcher_actions.h"
#include "menubar/panel_colour.h"
#include "menubar/status_icon.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace trovefold::menubar {

namespace {

QIcon iconIn(IconForm form)
{
    switch (form) {
    case IconForm::LightGlyph: return QIcon(new StatusIconEngine([] { return LightGlyphColour; }));
    case IconForm::DarkGlyph: return QIcon(new StatusIconEngine([] { return DarkGlyphColour; }));
    case IconForm::Coloured: break;
    }
    QIcon icon;
    for (int const size : { 16, 22, 24, 32, 48, 64 })
        icon.addPixmap(QPixmap::fromImage(applicationIconImage(size)));
    return icon;
}

} // namespace

TrayIcon::TrayIcon(LauncherActions const& actions, Launcher const& launcher, QObject* parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(new QSystemTrayIcon(this))
    , m_exit(actions.exitAction())
    , m_scheme(new ColourSchemeWatch(this))
{
    actions.addTo(*m_menu);
    // The tray has no place for an accessible text of its own; screen readers read the menu's name.
    m_menu->setAccessibleName(QStringLiteral("Trovefold Pro"));
    setGlyph();
    connect(m_scheme, &ColourSchemeWatch::changed, this, &TrayIcon::setGlyph);
    m_icon->setToolTip(launcher.statusText());
    connect(
        &launcher, &Launcher::menuStateChanged, this, [this, &launcher] { m_icon->setToolTip(launcher.statusText()); });
    m_icon->setContextMenu(m_menu.get());
    // Most Linux trays open the menu on a right click only; a left click opens it too, as users expect here.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_menu->popup(QCursor::pos());
    });
    m_menu->installEventFilter(this);
    m_icon->show();
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::eventFilter(QObject* watched, QEvent* event)
{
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
    // The application's palette says nothing about the panel (a dark panel over a light theme is common), so the
    // form comes from what the desktop tells of its panels.
    m_icon->setIcon(iconIn(iconFormFor(
        qEnvironmentVariable("TROVEFOLD_TRAY_ICON"), qEnvironmentVariable("XDG_CURRENT_DESKTOP"), m_scheme->scheme())));
}

} // namespace trovefold::menubar
