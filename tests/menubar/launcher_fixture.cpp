// launcher_fixture.cpp: the recording environment and the fake-server fixture.
#include "tests/menubar/launcher_fixture.h"

#include "tests/menubar/private_network.h"

#include <QFile>
#include <QTest>

namespace trovefold::menubar::testing {

std::vector<std::chrono::milliseconds> RecordingEnvironment::taskDelays() const
{
    std::vector<std::chrono::milliseconds> delays;
    for (Task const& task : tasks)
        delays.push_back(task.delay);
    return delays;
}

void RecordingEnvironment::runTasks()
{
    std::vector<Task> due = std::move(tasks);
    tasks.clear();
    for (Task& task : due)
        task.run();
}

LauncherTest::LauncherTest()
{
    qputenv("FAKE_SERVER_RECORD", m_folder.filePath(QStringLiteral("record.txt")).toLocal8Bit());
    qputenv("FAKE_SERVER_LOG", dataLog().toLocal8Bit());
    setServerMode("serve");
}

LauncherTest::~LauncherTest()
{
    // Ends a fake server a test left running before the record folder goes.
    if (m_launcher)
        m_launcher->stopServerAndWait();
}

void LauncherTest::SetUp()
{
    if (!hasPrivateNetwork())
        GTEST_SKIP() << "this system permits no private network namespace, and port 8765 may be someone else's";
}

Launcher& LauncherTest::makeLauncher(QString executable)
{
    if (executable.isEmpty())
        executable = QStringLiteral(TROVEFOLD_FAKE_SERVER);
    m_launcher = std::make_unique<Launcher>(executable, QStringList { dataLog(), temporaryLog() }, m_environment);
    return *m_launcher;
}

bool LauncherTest::runTasksUntil(std::function<bool()> const& done)
{
    return QTest::qWaitFor(
        [&] {
            m_environment.runTasks();
            return done();
        },
        5000);
}

QString LauncherTest::dataLog() const
{
    return m_folder.filePath(QStringLiteral("Documents/TrovefoldData/logs/startup.log"));
}

QString LauncherTest::temporaryLog() const
{
    return m_folder.filePath(QStringLiteral("tmp/TrovefoldData/logs/startup.log"));
}

QStringList LauncherTest::linesOf(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void LauncherTest::setServerMode(char const* mode) { qputenv("FAKE_SERVER_MODE", mode); }

QStringList LauncherTest::recordLines() const { return linesOf(m_folder.filePath(QStringLiteral("record.txt"))); }

bool LauncherTest::waitForRecordLine(QString const& line) const
{
    return QTest::qWaitFor([&] { return recordLines().contains(line); }, 5000);
}

bool LauncherTest::waitForMenuState(MenuState state) const
{
    return QTest::qWaitFor([&] { return m_launcher->menuState() == state; }, 5000);
}

bool LauncherTest::waitForServerState(ServerState state) const
{
    return QTest::qWaitFor([&] { return m_launcher->serverState() == state; }, 5000);
}

QString LauncherTest::startLineOfCurrentServer() const
{
    return QStringLiteral("start %1 argc=1 [--no-browser]").arg(m_launcher->serverProcessId());
}

} // namespace trovefold::menubar::testing
