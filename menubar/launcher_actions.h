// launcher_actions.h: the menu's actions, shared by the tray menu and the window shown when there is no tray.
#pragma once

#include <QObject>

class QAction;
class QMenu;

namespace trovefold::menubar {

class Autostart;
class Launcher;

/// "Open Trovefold Pro", "Start", "Stop" and "Exit" (Ctrl+Q), bound to the launcher and enabled as its
/// menu state says; with an autostart entry to manage, also the checkable "Start at login".
class LauncherActions : public QObject {
    Q_OBJECT
public:
    explicit LauncherActions(Launcher& launcher, Autostart const* autostart = nullptr, QObject* parent = nullptr);

    /// Adds the actions in menu order: Open, separator, Start, Stop, separator, [Start at login,] Exit.
    void addTo(QMenu& menu) const;

    [[nodiscard]] QAction* openAction() const { return m_open; }
    [[nodiscard]] QAction* startAction() const { return m_start; }
    [[nodiscard]] QAction* stopAction() const { return m_stop; }
    [[nodiscard]] QAction* exitAction() const { return m_exit; }
    /// Null without an autostart entry to manage.
    [[nodiscard]] QAction* startAtLoginAction() const { return m_startAtLogin; }

private:
    void applyMenuState();

    Launcher& m_launcher;
    QAction* m_open;
    QAction* m_start;
    QAction* m_stop;
    QAction* m_exit;
    QAction* m_startAtLogin = nullptr;
};

} // namespace trovefold::menubar
