// panel_colour.cpp: the choice of form, and the portal's "color-scheme" setting over D-Bus.
#include "menubar/panel_colour.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace trovefold::menubar {

namespace {

constexpr char PortalService[] = "org.freedesktop.portal.Desktop";
constexpr char PortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char SettingsInterface[] = "org.freedesktop.portal.Settings";
constexpr char AppearanceGroup[] = "org.freedesktop.appearance";
constexpr char SchemeKey[] = "color-scheme";

ColourScheme schemeFromValue(QVariant value)
{
    // Read() wraps the value in one more variant than ReadOne() and SettingChanged do.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    switch (value.toUInt()) {
    case 1: return ColourScheme::PreferDark;
    case 2: return ColourScheme::PreferLight;
    default: return ColourScheme::NoPreference;
    }
}

} // namespace

IconForm iconFormFor(QString const& requested, QString const& currentDesktop, ColourScheme scheme)
{
    if (requested == QLatin1String("light"))
        return IconForm::LightGlyph;
    if (requested == QLatin1String("dark"))
        return IconForm::DarkGlyph;
    if (requested == QLatin1String("colour") || requested == QLatin1String("color"))
        return IconForm::Coloured;
    for (QString const& desktop : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return IconForm::LightGlyph;
    }
    switch (scheme) {
    case ColourScheme::PreferDark: return IconForm::LightGlyph;
    case ColourScheme::PreferLight: return IconForm::DarkGlyph;
    case ColourScheme::NoPreference: return IconForm::Coloured;
    }
    return IconForm::Coloured;
}

ColourSchemeWatch::ColourSchemeWatch(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(QString::fromLatin1(PortalService), QString::fromLatin1(PortalPath),
        QString::fromLatin1(SettingsInterface), QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QString, QString, QDBusVariant)));
    // Read() is the older call that every portal version answers. A short wait: at login the portal may still be
    // starting, and the icon must not hold up the launcher; a later change arrives through the signal.
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(PortalService),
        QString::fromLatin1(PortalPath), QString::fromLatin1(SettingsInterface), QStringLiteral("Read"));
    call << QString::fromLatin1(AppearanceGroup) << QString::fromLatin1(SchemeKey);
    QDBusMessage const reply = bus.call(call, QDBus::Block, 1000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        m_scheme = schemeFromValue(reply.arguments().front());
}

void ColourSchemeWatch::settingChanged(QString const& group, QString const& key, QDBusVariant const& value)
{
    if (group != QLatin1String(AppearanceGroup) || key != QLatin1String(SchemeKey))
        return;
    ColourScheme const scheme = schemeFromValue(QVariant::fromValue(value));
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    emit changed();
}

} // namespace trovefold::menubar
