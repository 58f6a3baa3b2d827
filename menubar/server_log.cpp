// server_log.cpp: the log files, their new lines, and the entry for a crash.
#include "menubar/server_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdlib>
#include <utility>

namespace trovefold::menubar {

namespace {

// The server's form: seconds, and "Z" or a numeric offset for the zone.
QString localTimeStamp()
{
    QDateTime const now = QDateTime::currentDateTime();
    int const offset = now.offsetFromUtc();
    QString zone = QStringLiteral("Z");
    if (offset != 0) {
        int const minutes = std::abs(offset) / 60;
        zone = QStringLiteral("%1%2:%3")
                   .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                   .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + zone;
}

} // namespace

QStringList defaultStartupLogs()
{
    // The server finds the documents folder through the XDG user folders, as QStandardPaths does.
    QString const documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QString const temporary = qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp"));
    return { documents + QStringLiteral("/TrovefoldData/logs/startup.log"),
        (temporary.isEmpty() ? QStringLiteral("/tmp") : temporary)
            + QStringLiteral("/TrovefoldData/logs/startup.log") };
}

StartupLogWatch::StartupLogWatch(QStringList logs)
{
    for (QString& path : logs) {
        qint64 const size = QFileInfo(path).size(); // 0 for a log that does not exist yet
        m_logs.push_back({ std::move(path), size });
    }
}

QString StartupLogWatch::newestEntry() const
{
    for (Log const& log : m_logs) {
        QFile file(log.path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A log that shrank was replaced; all of it is new then.
        if (file.size() >= log.sizeAtStart)
            file.seek(log.sizeAtStart);
        QStringList const lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.isEmpty())
            continue;
        QString const& entry = lines.back();
        qsizetype const afterTime = entry.indexOf(QLatin1Char(' '));
        return afterTime < 0 ? entry : entry.mid(afterTime + 1);
    }
    return {};
}

void appendStartupLogEntry(QString const& logPath, QString const& text)
{
    if (!QDir().mkpath(QFileInfo(logPath).path()))
        return;
    QFile file(logPath);
    // Unbuffered, so the entry goes out in one write; with O_APPEND that keeps it whole beside the server's own.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return;
    QString entry = text;
    entry.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    file.write((localTimeStamp() + QLatin1Char(' ') + entry + QLatin1Char('\n')).toUtf8());
}

} // namespace trovefold::menubar
