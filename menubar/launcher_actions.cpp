// launcher_actions.cpp: the four actions and their enabled states.
#include "menubar/launcher_actions.h"

#include "menubar/launcher.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>

namespace trovefold::menubar {

LauncherActions::LauncherActions(Launcher& launcher, QObject* parent)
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
}

void LauncherActions::addTo(QMenu& menu) const
{
    menu.addAction(m_open);
    menu.addSeparator();
    menu.addAction(m_start);
    menu.addAction(m_stop);
    menu.addSeparator();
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
