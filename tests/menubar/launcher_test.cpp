// launcher_test.cpp: the launcher against a fake server script: starts, stops, ends, exits and failures.
#include "menubar/launcher.h"

#include "tests/menubar/launcher_fixture.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <gmock/gmock.h>

#include <csignal>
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
    ASSERT_TRUE(waitForRecordLine(QStringLiteral("listening %1").arg(launcher.serverProcessId())));
    m_environment.runTasks();
    EXPECT_THAT(m_environment.opened, ElementsAre(PageAddress));
    EXPECT_EQ(launcher.serverState(), ServerState::Running);
    EXPECT_THAT(m_environment.notices, IsEmpty());
}

TEST_F(LauncherTest, ThePageWaitsUntilTheServerItselfListens)
{
    setServerMode("listen-late");
    Launcher& launcher = makeLauncher();
    launcher.startServer();
    qint64 const server = launcher.serverProcessId();
    EXPECT_EQ(launcher.serverState(), ServerState::Starting);
    EXPECT_EQ(launcher.statusText(), QStringLiteral("Trovefold Pro: starting"));

    m_environment.runTasks(); // the 0.8 s have passed, but the server is not listening yet
    EXPECT_THAT(m_environment.opened, IsEmpty());
    EXPECT_THAT(m_environment.taskDelays(), ElementsAre(ReadyPollInterval)) << "it looks again shortly";

    ASSERT_TRUE(runTasksUntil([&] { return !m_environment.opened.empty(); }));
    EXPECT_TRUE(recordLines().contains(QStringLiteral("listening %1").arg(server)));
    EXPECT_THAT(m_environment.opened, ElementsAre(PageAddress));
    EXPECT_EQ(launcher.statusText(), QStringLiteral("Trovefold Pro: running"));
    m_environment.runTasks();
    EXPECT_THAT(m_environment.tasks, IsEmpty()) << "nothing more is scheduled once the page is open";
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

struct FailedStart {
    char const* name;
    char const* reason;          // the line the server leaves in its startup log, or "" for none
    char const* status;          // the server's exit status
    char const* told;            // what the notification says
    bool inTemporaryLog = false; // written where the server logs while it has no data folder
};

void PrintTo(FailedStart const& start, std::ostream* out) { *out << start.name; }

class LauncherFailedStartTest : public LauncherTest, public ::testing::WithParamInterface<FailedStart> { };

// The server ends before it listens; the user is told why, in words where the reason is known, and no page opens.
TEST_P(LauncherFailedStartTest, TellsTheReasonFromTheStartupLogAndOpensNoPage)
{
    FailedStart const& start = GetParam();
    setServerMode("fail-at-once");
    qputenv("FAKE_SERVER_REASON", start.reason);
    qputenv("FAKE_SERVER_STATUS", start.status);
    if (start.inTemporaryLog)
        qputenv("FAKE_SERVER_LOG", temporaryLog().toLocal8Bit());
    appendStartupLogEntry(dataLog(), QStringLiteral("an older failure that this start must not report"));
    Launcher& launcher = makeLauncher();
    launcher.startServer();

    ASSERT_TRUE(waitForServerState(ServerState::Failed));
    EXPECT_EQ(launcher.menuState(), StoppedMenu);
    ASSERT_EQ(m_environment.notices.size(), 1U);
    EXPECT_EQ(m_environment.notices[0].title, QStringLiteral("Trovefold Pro could not start"));
    EXPECT_EQ(m_environment.notices[0].text, QString::fromUtf8(start.told));
    EXPECT_EQ(launcher.serverState(), ServerState::Failed);
    EXPECT_EQ(launcher.statusText(), QStringLiteral("Trovefold Pro: stopped — ") + QString::fromUtf8(start.told));
    EXPECT_THAT(m_environment.alerts, IsEmpty());
    m_environment.runTasks();
    EXPECT_THAT(m_environment.opened, IsEmpty());
    EXPECT_THAT(m_environment.tasks, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherFailedStartTest,
    ::testing::Values(FailedStart { "PortInUse", "listen tcp 127.0.0.1:8765: Address already in use", "0",
                          "Port 8765 is used by another program." },
        FailedStart { "FolderInUse",
            "cannot use the data folder /home/u/Documents/TrovefoldData: another Trovefold uses this folder", "0",
            "Another Trovefold is already using the data folder." },
        FailedStart { "FolderBlocked", "the data folder path is taken by a file: /home/u/Documents/TrovefoldData", "0",
            "The data folder cannot be used: the data folder path is taken by a file: /home/u/Documents/TrovefoldData",
            true },
        FailedStart { "OtherReason", "cannot read workspaces.json: Permission denied", "0",
            "The server reported: cannot read workspaces.json: Permission denied" },
        FailedStart { "NoReason", "", "0", "The server ended at once (exit status 0)." },
        FailedStart { "NoReasonAndAFailureStatus", "", "3", "The server crashed (exit status 3)." }),
    [](::testing::TestParamInfo<FailedStart> const& start) { return std::string(start.param.name); });

TEST_F(LauncherTest, APortHeldByAnotherProgramIsToldAndItsPageIsNotOpened)
{
    // Whoever holds the port would get the page, and with it this user's token: here, a plain listener.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, ServerPort));
    Launcher& launcher = makeLauncher();
    launcher.startServer();

    ASSERT_TRUE(waitForServerState(ServerState::Failed));
    m_environment.runTasks();
    EXPECT_THAT(m_environment.opened, IsEmpty());
    ASSERT_EQ(m_environment.notices.size(), 1U);
    EXPECT_EQ(m_environment.notices[0].text, QStringLiteral("Port 8765 is used by another program."));
    EXPECT_THAT(linesOf(dataLog()),
        ElementsAre(::testing::Property(
            &QString::toStdString, HasSubstr("listen tcp 127.0.0.1:8765: Address already in use"))));
}

struct UnaskedEnd {
    char const* name;
    int signal; // sent by the test, as a crash or the page's quit would end the server
    char const* title;
    char const* told;
    char const* logged; // the launcher's entry in the startup log, or "" for none
};

void PrintTo(UnaskedEnd const& end, std::ostream* out) { *out << end.name; }

class LauncherUnaskedEndTest : public LauncherTest, public ::testing::WithParamInterface<UnaskedEnd> { };

TEST_P(LauncherUnaskedEndTest, IsToldAndACrashIsLoggedWithItsStatus)
{
    UnaskedEnd const& end = GetParam();
    Launcher& launcher = makeLauncher();
    launcher.startServer();
    qint64 const server = launcher.serverProcessId();
    ASSERT_TRUE(waitForRecordLine(QStringLiteral("listening %1").arg(server)));
    ASSERT_TRUE(runTasksUntil([&] { return !m_environment.opened.empty(); }));

    ::kill(static_cast<pid_t>(server), end.signal);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_environment.notices.empty(); }, 5000));
    EXPECT_EQ(launcher.menuState(), StoppedMenu);
    ASSERT_EQ(m_environment.notices.size(), 1U);
    EXPECT_EQ(m_environment.notices[0].title, QString::fromUtf8(end.title));
    EXPECT_EQ(m_environment.notices[0].text, QString::fromUtf8(end.told));
    QStringList const logged = linesOf(dataLog());
    if (*end.logged == '\0') {
        EXPECT_THAT(logged, IsEmpty());
        return;
    }
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d) %1$")
                                       .arg(QRegularExpression::escape(QString::fromUtf8(end.logged))))
            .match(logged[0])
            .hasMatch())
        << logged[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherUnaskedEndTest,
    ::testing::Values(UnaskedEnd { "Crash", SIGKILL, "Trovefold Pro stopped unexpectedly",
                          "The server crashed (signal 9). Choose Start in its menu to run it again.",
                          "TrovefoldServer ended by signal 9 (Killed)" },
        UnaskedEnd { "StoppedFromOutside", SIGTERM, "Trovefold Pro has stopped",
            "The server was stopped from its page or by another program. Choose Start in its menu to run it again.",
            "" }),
    [](::testing::TestParamInfo<UnaskedEnd> const& end) { return std::string(end.param.name); });

TEST_F(LauncherTest, AServerOfThisUserAlreadyOnThePortIsTakenOverAndStopped)
{
    // Left behind by a launcher of an earlier session: not a child of this one, but named and owned as its own.
    QString const orphanPath = m_folder.filePath(QStringLiteral("TrovefoldServer"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TROVEFOLD_FAKE_SERVER), orphanPath));
    QProcess orphan;
    orphan.start(orphanPath, { QStringLiteral("--no-browser") });
    ASSERT_TRUE(orphan.waitForStarted());
    qint64 const orphanId = orphan.processId(); // QProcess forgets it once the process has ended
    ASSERT_TRUE(waitForRecordLine(QStringLiteral("listening %1").arg(orphanId)));

    Launcher& launcher = makeLauncher();
    launcher.startServer();

    EXPECT_EQ(launcher.serverProcessId(), orphanId);
    EXPECT_EQ(launcher.menuState(), RunningMenu);
    EXPECT_EQ(recordLines().filter(QStringLiteral("start ")).size(), 1) << "no second server was started";
    m_environment.runTasks();
    EXPECT_THAT(m_environment.opened, ElementsAre(PageAddress));

    launcher.stopServer();
    EXPECT_TRUE(waitForMenuState(StoppedMenu));
    EXPECT_TRUE(recordLines().contains(QStringLiteral("sigterm %1").arg(orphanId)));
    EXPECT_THAT(m_environment.notices, IsEmpty()) << "a stop the user asked for is not announced";
    EXPECT_TRUE(QTest::qWaitFor([&] { return orphan.state() == QProcess::NotRunning; }, 5000));
}

TEST_F(LauncherTest, OpenStartsAStoppedServerAndOpensThePageAfterSevenTenthsOfASecond)
{
    Launcher& launcher = makeLauncher();
    launcher.openTrovefold();
    ASSERT_TRUE(launcher.isServerRunning());
    qint64 const server = launcher.serverProcessId();
    // The start schedules its own opening too, so the page is opened twice, as on the other platform.
    EXPECT_THAT(m_environment.taskDelays(), ElementsAre(milliseconds(800), milliseconds(700)));

    ASSERT_TRUE(waitForRecordLine(QStringLiteral("listening %1").arg(server)));
    m_environment.runTasks();
    launcher.openTrovefold();

    EXPECT_EQ(launcher.serverProcessId(), server) << "a running server is not started again";
    EXPECT_THAT(m_environment.taskDelays(), ElementsAre(milliseconds(700)));
    m_environment.runTasks();
    EXPECT_THAT(m_environment.opened, ElementsAre(PageAddress, PageAddress, PageAddress));
}

struct StartFailure {
    char const* name;
    bool open; // through "Open Trovefold Pro" rather than "Start"
    std::function<QString(QTemporaryDir const&)> makeExecutable;
    char const* reason;
    std::vector<milliseconds> scheduled;
};

void PrintTo(StartFailure const& failure, std::ostream* out) { *out << failure.name; }

class LauncherStartFailureTest : public LauncherTest, public ::testing::WithParamInterface<StartFailure> { };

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

QString missingServer(QTemporaryDir const& folder) { return folder.filePath(QStringLiteral("TrovefoldServer")); }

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
