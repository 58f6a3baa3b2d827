// fallback_window.h: the small window that offers the launcher's actions on desktops without a system tray.
#pragma once

#include <QWidget>

class QLabel;

namespace trovefold::menubar {

class LauncherActions;

/// Shown instead of the tray icon when the desktop has no tray, so the launcher never runs out of sight.
/// Closing it is Exit.
class FallbackWindow : public QWidget {
    Q_OBJECT
public:
    explicit FallbackWindow(LauncherActions const& actions, QWidget* parent = nullptr);

    /// Shows a message below the buttons and brings the window forward: without a tray and without a
    /// notification service, this is where the user is told.
    void showNotice(QString const& title, QString const& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    LauncherActions const& m_actions;
    QLabel* m_notice;
};

/// The sentence the window opens with.
inline constexpr char NoTrayText[] = "This desktop has no system tray, so Trovefold Pro shows its controls here.";

} // namespace trovefold::menubar
