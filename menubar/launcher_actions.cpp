// launcher_actions.cpp: the four actions and their enabled states.
#include "menubar/launcher_actions.h"

#include "menubar/autostart.h"
#include "menubar/launcher.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QSignalBlocker>

namespace trovefold::menubar {

LauncherActions::LauncherActions(Launcher& launcher, Autostart const* autostart, QObject* parent)
    : QObject(parent)
    , m_launcher(launcher)
    , m_open(new QAction(QStringLiteral("Open Trovefold Pro"), this))
    , m_start(new QAction(QStringLiteral("Start"), this))
    , m_stop(new QAction(QStringLiteral("Stop"), this))
    , m_exit(new QAction(QStringLiteral("Exit"), this))
{
    m_exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_open, &QAction::triggered, &launcher, &Launcher::openTrovefold);
    connect(m_start, &QAction::triggered, &launcher, &Launcher::startServer);
    connect(m_stop, &QAction::triggered, &launcher, &Launcher::stopServer);
    connect(m_exit, &QAction::triggered, &launcher, &Launcher::quitApplication);
    connect(&launcher, &Launcher::menuStateChanged, this, &LauncherActions::applyMenuState);
    applyMenuState();
    if (autostart == nullptr)
        return;
    m_startAtLogin = new QAction(QStringLiteral("Start at login"), this);
    m_startAtLogin->setCheckable(true);
    m_startAtLogin->setChecked(autostart->isEnabled());
    connect(m_startAtLogin, &QAction::toggled, this, [this, autostart](bool wanted) {
        // The mark shows what the file says: a folder that cannot be written leaves it as it was.
        if (!autostart->setEnabled(wanted)) {
            QSignalBlocker const quiet(m_startAtLogin);
            m_startAtLogin->setChecked(autostart->isEnabled());
        }
    });
}

void LauncherActions::addTo(QMenu& menu) const
{
    menu.addAction(m_open);
    menu.addSeparator();
    menu.addAction(m_start);
    menu.addAction(m_stop);
    menu.addSeparator();
    if (m_startAtLogin != nullptr)
        menu.addAction(m_startAtLogin);
    menu.addAction(m_exit);
}

void LauncherActions::applyMenuState()
{
    MenuState const state = m_launcher.menuState();
    m_open->setEnabled(state.openEnabled);
    m_start->setEnabled(state.startEnabled);
    m_stop->setEnabled(state.stopEnabled);
}

} // namespace trovefold::menubar
