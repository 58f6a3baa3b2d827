// tray_icon.h: the launcher's icon in the system tray with its menu and the server's state as its tooltip.
#pragma once

#include <QObject>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace trovefold::menubar {

class ColourSchemeWatch;
class Launcher;
class LauncherActions;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(LauncherActions const& actions, Launcher const& launcher, QObject* parent = nullptr);
    ~TrayIcon() override;

    [[nodiscard]] QSystemTrayIcon& icon() const { return *m_icon; }
    [[nodiscard]] QMenu& menu() const { return *m_menu; }

protected:
    /// Takes Exit's shortcut while the menu is open.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setGlyph();

    std::unique_ptr<QMenu> m_menu; // a QMenu is a widget and takes no QObject parent; owned here instead
    QSystemTrayIcon* m_icon;
    QAction* m_exit;
    ColourSchemeWatch* m_scheme;
};

} // namespace trovefold::menubar
