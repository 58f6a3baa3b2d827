// launcher_test.cpp: the launcher against a fake server script: starts, stops, ends, exits and failures.
#include "menubar/launcher.h"

#include "tests/menubar/launcher_fixture.h"

#include <QFile>
#include <QSignalSpy>

#include <gmock/gmock.h>

#include <ostream>

namespace trovefold::menubar::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

QUrl const PageAddress(QStringLiteral("http://127.0.0.1:8765/"));

TEST_F(LauncherTest, StartRunsTheServerWithOnlyNoBrowserAndOpensThePageAfterEightTenthsOfASecond)
{
    Launcher& launcher = makeLauncher();
    launcher.startServer();

    ASSERT_TRUE(launcher.isServerRunning());
    EXPECT_EQ(launcher.menuState(), RunningMenu);
    EXPECT_TRUE(waitForRecordLine(startLineOfCurrentServer())) << recordLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_THAT(m_environment.opened, IsEmpty()) << "the page opens only once the delay has passed";
    EXPECT_THAT(m_environment.taskDelays(), ElementsAre(milliseconds(800)));
    m_environment.runTasks();
    EXPECT_THAT(m_environment.opened, ElementsAre(PageAddress));
}

TEST_F(LauncherTest, StartWhileRunningOnlyRefreshesTheMenu)
{
    Launcher& launcher = makeLauncher();
    launcher.startServer();
    qint64 const first = launcher.serverProcessId();
    ASSERT_TRUE(waitForRecordLine(startLineOfCurrentServer()));
    QSignalSpy refreshes(&launcher, &Launcher::menuStateChanged);

    launcher.startServer();

    EXPECT_EQ(launcher.serverProcessId(), first);
    EXPECT_EQ(refreshes.size(), 1);
    EXPECT_THAT(m_environment.taskDelays(), ElementsAre(milliseconds(800))) << "no second opening either";
    launcher.stopServer();
    ASSERT_TRUE(waitForRecordLine(QStringLiteral("exit %1").arg(first)));
    EXPECT_EQ(recordLines().filter(QStringLiteral("start ")).size(), 1)
        << recordLines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(LauncherTest, StopSendsSigtermAndTheMenuTurnsToStoppedOnceTheServerHasEnded)
{
    Launcher& launcher = makeLauncher();
    launcher.startServer();
    qint64 const server = launcher.serverProcessId();
    ASSERT_TRUE(waitForRecordLine(startLineOfCurrentServer()));

    launcher.stopServer();

    EXPECT_TRUE(waitForMenuState(StoppedMenu));
    EXPECT_TRUE(recordLines().contains(QStringLiteral("sigterm %1").arg(server)));
    EXPECT_EQ(launcher.serverProcessId(), 0);
    EXPECT_THAT(m_environment.alerts, IsEmpty());
}

TEST_F(LauncherTest, AnOlderServerEndingAfterANewerStartLeavesTheNewerOneRecorded)
{
    Launcher& launcher = makeLauncher();
    launcher.startServer();
    qint64 const older = launcher.serverProcessId();
    ASSERT_TRUE(waitForRecordLine(startLineOfCurrentServer()));
    launcher.stopServer();
    // The older process has ended, but its end is still waiting on the event loop when the newer one starts.
    ASSERT_TRUE(launcher.waitForServerExit(milliseconds(5000)));
    launcher.startServer();
    qint64 const newer = launcher.serverProcessId();
    ASSERT_NE(newer, 0);
    ASSERT_NE(newer, older);

    ASSERT_TRUE(waitForRecordLine(startLineOfCurrentServer())); // runs the event loop: the older end arrives

    EXPECT_EQ(launcher.serverProcessId(), newer);
    EXPECT_EQ(launcher.menuState(), RunningMenu);
    launcher.stopServer();
    EXPECT_TRUE(waitForMenuState(StoppedMenu)) << "the newer server's own end still clears it";
}

TEST_F(LauncherTest, ExitTerminatesTheServerAndWaitsForItsEndBeforeQuitting)
{
    setServerMode("slow-exit");
    Launcher& launcher = makeLauncher();
    launcher.startServer();
    qint64 const server = launcher.serverProcessId();
    ASSERT_TRUE(waitForRecordLine(startLineOfCurrentServer()));
    QStringList recordAtQuit;
    m_environment.onQuit = [&] { recordAtQuit = recordLines(); };

    launcher.quitApplication();

    EXPECT_EQ(m_environment.quits, 1);
    EXPECT_TRUE(recordAtQuit.contains(QStringLiteral("sigterm %1").arg(server)));
    EXPECT_TRUE(recordAtQuit.contains(QStringLiteral("exit %1").arg(server)))
        << "quit before the server had ended: " << recordAtQuit.join(QLatin1Char('\n')).toStdString();
}

TEST_F(LauncherTest, ExitWithoutAServerQuitsAtOnce)
{
    Launcher& launcher = makeLauncher();
    launcher.quitApplication();
    EXPECT_EQ(m_environment.quits, 1);
    EXPECT_THAT(recordLines(), IsEmpty());
}

TEST_F(LauncherTest, AServerThatEndsAtOnceShowsNoAlertAndTheMenuReturnsToStopped)
{
    setServerMode("exit-at-once"); // what a taken port looks like from outside: a start, then an end
    Launcher& launcher = makeLauncher();
    launcher.startServer();

    EXPECT_TRUE(waitForMenuState(StoppedMenu));
    EXPECT_THAT(m_environment.alerts, IsEmpty());
    EXPECT_EQ(launcher.serverProcessId(), 0);
    EXPECT_EQ(recordLines().filter(QStringLiteral("exit ")).size(), 1);
}

TEST_F(LauncherTest, OpenStartsAStoppedServerAndOpensThePageAfterSevenTenthsOfASecond)
{
    Launcher& launcher = makeLauncher();
    launcher.openTrovefold();
    ASSERT_TRUE(launcher.isServerRunning());
    qint64 const server = launcher.serverProcessId();
    // The start schedules its own opening too, so the page is opened twice, as on the other platform.
    EXPECT_THAT(m_environment.taskDelays(), ElementsAre(milliseconds(800), milliseconds(700)));

    m_environment.runTasks();
    launcher.openTrovefold();

    EXPECT_EQ(launcher.serverProcessId(), server) << "a running server is not started again";
    EXPECT_THAT(m_environment.taskDelays(), ElementsAre(milliseconds(700)));
    m_environment.runTasks();
    EXPECT_THAT(m_environment.opened, ElementsAre(PageAddress, PageAddress, PageAddress));
}

struct StartFailure
{
    char const* name;
    bool open; // through "Open Trovefold Pro" rather than "Start"
    std::function<QString(QTemporaryDir const&)> makeExecutable;
    char const* reason;
    std::vector<milliseconds> scheduled;
};

void PrintTo(StartFailure const& failure, std::ostream* out)
{
    *out << failure.name;
}

class LauncherStartFailureTest : public LauncherTest, public ::testing::WithParamInterface<StartFailure>
{
};

TEST_P(LauncherStartFailureTest, ShowsTheAlertWithTheSystemsReasonAndStaysStopped)
{
    StartFailure const& failure = GetParam();
    Launcher& launcher = makeLauncher(failure.makeExecutable(m_folder));
    QSignalSpy refreshes(&launcher, &Launcher::menuStateChanged);

    failure.open ? launcher.openTrovefold() : launcher.startServer();

    ASSERT_EQ(m_environment.alerts.size(), 1U);
    EXPECT_EQ(m_environment.alerts[0].message, QStringLiteral("Trovefold Pro could not start"));
    EXPECT_THAT(m_environment.alerts[0].details.toStdString(), HasSubstr(failure.reason));
    EXPECT_FALSE(launcher.isServerRunning());
    EXPECT_EQ(launcher.menuState(), StoppedMenu);
    EXPECT_EQ(launcher.serverProcessId(), 0);
    EXPECT_EQ(m_environment.taskDelays(), failure.scheduled);
    EXPECT_THAT(recordLines(), IsEmpty());
}

QString missingServer(QTemporaryDir const& folder)
{
    return folder.filePath(QStringLiteral("TrovefoldServer"));
}

QString serverWithoutExecuteBit(QTemporaryDir const& folder)
{
    QString const path = folder.filePath(QStringLiteral("TrovefoldServer"));
    QFile::copy(QStringLiteral(TROVEFOLD_FAKE_SERVER), path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherStartFailureTest,
    ::testing::Values(StartFailure { "MissingOnStart", false, missingServer, "No such file or directory", {} },
        StartFailure { "MissingOnOpen", true, missingServer, "No such file or directory", { milliseconds(700) } },
        StartFailure { "NotExecutable", false, serverWithoutExecuteBit, "Permission denied", {} }),
    [](::testing::TestParamInfo<StartFailure> const& failure) { return std::string(failure.param.name); });

} // namespace
} // namespace trovefold::menubar::testing
