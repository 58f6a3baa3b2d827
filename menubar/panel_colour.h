// panel_colour.h: which form of the tray icon reads on the desktop's panel.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>

class QDBusVariant;

namespace trovefold::menubar {

/// The desktop's colour scheme as the freedesktop appearance setting "color-scheme" tells it.
enum class ColourScheme {
    NoPreference, // also: the desktop does not tell
    PreferDark,
    PreferLight,
};

/// The tray icon's forms: the glyph in a light or a dark colour, or the coloured application icon, which
/// reads on light and dark panels alike and is used wherever the panel's colour is not known.
enum class IconForm {
    LightGlyph,
    DarkGlyph,
    Coloured,
};

inline constexpr QColor LightGlyphColour { 0xF2, 0xF2, 0xF2 };
inline constexpr QColor DarkGlyphColour { 0x26, 0x26, 0x26 };

/// Chooses the form. Linux panels tell no application their colour, so it is inferred:
/// - `requested` ("light", "dark" or "colour", from TROVEFOLD_TRAY_ICON) wins, for a panel the rules below miss;
/// - GNOME's top bar is dark in its light scheme too, so GNOME (`currentDesktop` is XDG_CURRENT_DESKTOP) always
///   gets the light glyph;
/// - elsewhere a dark scheme has dark panels and a light one light panels;
/// - with no scheme told, the coloured icon.
[[nodiscard]] IconForm iconFormFor(QString const& requested, QString const& currentDesktop, ColourScheme scheme);

/// Reads the scheme from the desktop portal (org.freedesktop.portal.Settings on the session bus) and follows
/// its changes. Without a session bus or a portal it stays at NoPreference.
class ColourSchemeWatch : public QObject {
    Q_OBJECT
public:
    explicit ColourSchemeWatch(QObject* parent = nullptr);

    [[nodiscard]] ColourScheme scheme() const { return m_scheme; }

signals:
    void changed();

private slots:
    void settingChanged(QString const& group, QString const& key, QDBusVariant const& value);

private:
    ColourScheme m_scheme = ColourScheme::NoPreference;
};

} // namespace trovefold::menubar
