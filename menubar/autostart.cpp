// autostart.cpp: the entry's text, written whole through QSaveFile, and its reading back.
#include "menubar/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace trovefold::menubar {

namespace {

// One argument of a desktop entry's Exec line, quoted so the session runs it as one word: in double quotes, with ",
// `, $ and \ escaped by a backslash; the value's own backslashes are escaped once more as a string value.
QString quotedArgument(QString const& argument)
{
    bool const plain = !argument.isEmpty() && std::none_of(argument.begin(), argument.end(), [](QChar c) {
        return c.isSpace() || QStringLiteral("\"'\\><~|&;$*?#()`%=").contains(c);
    });
    if (plain)
        return argument;
    QString quoted;
    for (QChar const c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return QLatin1Char('"') + quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")) + QLatin1Char('"');
}

} // namespace

Autostart::Autostart(QString entryPath, QString launcherPath)
    : m_entryPath(std::move(entryPath))
    , m_launcherPath(std::move(launcherPath))
{
}

QString Autostart::defaultEntryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart/app.trovefold.Trovefold.desktop");
}

bool Autostart::isEnabled() const
{
    QFile entry(m_entryPath);
    if (!entry.open(QIODevice::ReadOnly))
        return false;
    QStringList const lines = QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'));
    return !lines.contains(QStringLiteral("Hidden=true"))
        && !lines.contains(QStringLiteral("X-GNOME-Autostart-enabled=false"));
}

bool Autostart::setEnabled(bool enabled) const
{
    if (!enabled)
        return !QFile::exists(m_entryPath) || QFile::remove(m_entryPath);
    if (!QDir().mkpath(QFileInfo(m_entryPath).path()))
        return false;
    QString const text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Trovefold Pro\n"
                                        "Comment=Keep track of what you own and where it is kept\n"
                                        "Exec=%1\n"
                                        "Icon=app.trovefold.Trovefold\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(quotedArgument(m_launcherPath));
    // Written whole or not at all: the session must never find half an entry at login.
    QSaveFile entry(m_entryPath);
    return entry.open(QIODevice::WriteOnly) && entry.write(text.toUtf8()) >= 0 && entry.commit();
}

} // namespace trovefold::menubar
