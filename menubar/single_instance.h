// single_instance.h: one launcher per user; a second start hands over to the first and ends.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace trovefold::menubar {

/// The user's one launcher listens on a local socket in the user's runtime folder. A later start connects,
/// asks it to open the page, and ends; a socket left behind by a launcher that died is taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// `socketPath` names the socket (defaultSocketPath() for the real launcher).
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Outcome {
        First,       // this launcher now answers the others
        HandedOver,  // another launcher runs and was asked to open the page
        Unavailable, // no socket could be made; the launcher runs alone, as it did before this existed
    };
    /// Settles which launcher this is. Two starts at the same moment are put in order by a lock file.
    [[nodiscard]] Outcome claim();

    /// The socket in $XDG_RUNTIME_DIR (private to the user), or in the temporary folder with the user's id.
    [[nodiscard]] static QString defaultSocketPath();

signals:
    /// Another start asked this launcher to open the page.
    void openRequested();

private:
    [[nodiscard]] bool handOver() const;
    void answer();

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

} // namespace trovefold::menubar
