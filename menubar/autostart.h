// autostart.h: "Start at login": the user's autostart entry for the launcher, written or removed.
#pragma once

#include <QString>

namespace trovefold::menubar {

/// The user's autostart entry: a desktop entry in $XDG_CONFIG_HOME/autostart that the session starts at login,
/// unless it is marked hidden.
class Autostart {
public:
    /// `entryPath` is where the entry lives (defaultEntryPath() for the real one); `launcherPath` is the program
    /// it starts.
    Autostart(QString entryPath, QString launcherPath);

    /// $XDG_CONFIG_HOME/autostart/app.trovefold.Trovefold.desktop, ~/.config when XDG_CONFIG_HOME is unset.
    [[nodiscard]] static QString defaultEntryPath();

    /// True when the entry is there and not switched off (Hidden=true, or GNOME's X-GNOME-Autostart-enabled=false).
    [[nodiscard]] bool isEnabled() const;
    /// Writes the entry (replacing one switched off) or removes it; false when that failed.
    bool setEnabled(bool enabled) const;

private:
    QString m_entryPath;
    QString m_launcherPath;
};

} // namespace trovefold::menubar
