// server_log.h: the server's startup log, read for the reason of a failed start and written for a crash.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace trovefold::menubar {

/// Where the server writes its start failures when started as the launcher starts it (no "--data-dir"): first
/// the default data folder's log, then the one in the temporary folder used while no data folder is known.
[[nodiscard]] QStringList defaultStartupLogs();

/// Remembers how long each log was when a server was started, to read only what that server wrote.
class StartupLogWatch {
public:
    StartupLogWatch() = default;
    explicit StartupLogWatch(QStringList logs);

    /// The text of the last entry written since the watch began (without its time), or empty when none was.
    [[nodiscard]] QString newestEntry() const;

private:
    struct Log {
        QString path;
        qint64 sizeAtStart = 0;
    };
    QList<Log> m_logs;
};

/// Appends one entry in the server's own form ("<local time, RFC 3339> <text>"), creating the folder "logs"
/// (0755) and the file (0600) when missing; a log that cannot be written loses the entry, as the server's does.
void appendStartupLogEntry(QString const& logPath, QString const& text);

} // namespace trovefold::menubar
