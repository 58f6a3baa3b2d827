// quit_signals.cpp: a self-pipe carries the signal from the handler to the event loop.
#include "menubar/quit_signals.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace trovefold::menubar {

namespace {

std::array<int, 2> signalPipe { -1, -1 };
constexpr std::array<int, 3> QuitSignalNumbers { SIGTERM, SIGINT, SIGHUP };

extern "C" void writeSignalToPipe(int signalNumber)
{
    // Only async-signal-safe work here: one byte into the pipe; a full pipe already holds a pending quit.
    unsigned char const byte = static_cast<unsigned char>(signalNumber);
    if (::write(signalPipe[1], &byte, 1) < 0) { } // used, not cast away: _FORTIFY_SOURCE warns on a cast
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent)
    , m_onSignal(std::move(onSignal))
{
    if (::pipe2(signalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return; // without the pipe the signals keep their default action, ending the process as before
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1) { }
        m_onSignal();
    });
    struct sigaction action = {};
    action.sa_handler = writeSignalToPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int const number : QuitSignalNumbers)
        ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (m_notifier == nullptr)
        return;
    for (int const number : QuitSignalNumbers)
        ::signal(number, SIG_DFL);
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe = { -1, -1 };
}

} // namespace trovefold::menubar
