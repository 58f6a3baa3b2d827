// quit_signals.h: SIGTERM, SIGINT and SIGHUP end the launcher through its normal Exit path.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace trovefold::menubar {

/// While it exists, the three signals run `onSignal` on the main thread instead of ending the process at
/// once: a session that closes must not leave the server running without its launcher.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void()> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace trovefold::menubar
