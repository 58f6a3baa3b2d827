// launcher_window_test.cpp: the tray menu and the window shown without a tray, driven through their widgets.
#include "menubar/fallback_window.h"
#include "menubar/launcher_actions.h"
#include "menubar/tray_icon.h"

#include "tests/menubar/launcher_fixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>

namespace trovefold::menubar::testing {
namespace {

using ::testing::ElementsAre;

struct ShownAction {
    std::string text; // "-" for a separator
    bool enabled;
    bool operator==(ShownAction const&) const = default;
};

void PrintTo(ShownAction const& action, std::ostream* out)
{
    *out << action.text << (action.enabled ? "" : " (disabled)");
}

std::vector<ShownAction> shown(QMenu const& menu)
{
    std::vector<ShownAction> actions;
    for (QAction const* action : menu.actions())
        actions.push_back({ action->isSeparator() ? "-" : action->text().toStdString(), action->isEnabled() });
    return actions;
}

using LauncherWindowTest = LauncherTest;

TEST_F(LauncherWindowTest, TrayMenuListsTheActionsInOrderAndFollowsTheServer)
{
    Launcher& launcher = makeLauncher();
    LauncherActions actions(launcher);
    TrayIcon tray(actions, launcher);

    EXPECT_EQ(tray.icon().toolTip(), QStringLiteral("Trovefold Pro: stopped"));
    EXPECT_EQ(tray.icon().contextMenu(), &tray.menu());
    EXPECT_FALSE(tray.icon().icon().isNull());
    EXPECT_EQ(actions.exitAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_THAT(shown(tray.menu()),
        ElementsAre(ShownAction { "Open Trovefold Pro", false }, ShownAction { "-", true },
            ShownAction { "Start", true }, ShownAction { "Stop", false }, ShownAction { "-", true },
            ShownAction { "Exit", true }));

    actions.startAction()->trigger();
    ASSERT_TRUE(launcher.isServerRunning());
    EXPECT_EQ(tray.icon().toolTip(), QStringLiteral("Trovefold Pro: starting"));
    EXPECT_THAT(shown(tray.menu()),
        ElementsAre(ShownAction { "Open Trovefold Pro", true }, ShownAction { "-", true },
            ShownAction { "Start", false }, ShownAction { "Stop", true }, ShownAction { "-", true },
            ShownAction { "Exit", true }));

    actions.stopAction()->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return actions.startAction()->isEnabled(); }, 5000));
    EXPECT_FALSE(actions.stopAction()->isEnabled());
    EXPECT_FALSE(actions.openAction()->isEnabled());
}

TEST_F(LauncherWindowTest, CtrlQInTheOpenTrayMenuIsExit)
{
    Launcher& launcher = makeLauncher();
    LauncherActions actions(launcher);
    TrayIcon tray(actions, launcher);
    launcher.startServer();
    qint64 const server = launcher.serverProcessId();
    ASSERT_TRUE(waitForRecordLine(startLineOfCurrentServer()));
    tray.menu().popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tray.menu()));

    QTest::keyClick(&tray.menu(), Qt::Key_Q, Qt::ControlModifier);

    EXPECT_EQ(m_environment.quits, 1);
    EXPECT_FALSE(tray.menu().isVisible());
    EXPECT_TRUE(recordLines().contains(QStringLiteral("exit %1").arg(server))) << "Exit waited for the server";
}

TEST_F(LauncherWindowTest, WindowWithoutATrayOffersTheActionsAndClosingItIsExit)
{
    Launcher& launcher = makeLauncher();
    LauncherActions actions(launcher);
    FallbackWindow window(actions);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QStringList texts;
    QToolButton* start = nullptr;
    for (QToolButton* button : window.findChildren<QToolButton*>()) {
        texts << button->text();
        if (button->text() == QStringLiteral("Start"))
            start = button;
    }
    EXPECT_THAT(texts,
        ElementsAre(QStringLiteral("Open Trovefold Pro"), QStringLiteral("Start"), QStringLiteral("Stop"),
            QStringLiteral("Exit")));
    EXPECT_EQ(window.findChild<QLabel*>()->text(), QString::fromLatin1(NoTrayText));
    ASSERT_NE(start, nullptr);

    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(launcher.isServerRunning());
    EXPECT_FALSE(start->isEnabled());
    qint64 const server = launcher.serverProcessId();
    ASSERT_TRUE(waitForRecordLine(startLineOfCurrentServer()));

    EXPECT_FALSE(window.close()) << "the window stays until the launcher ends";
    EXPECT_EQ(m_environment.quits, 1);
    EXPECT_TRUE(recordLines().contains(QStringLiteral("exit %1").arg(server))) << "closing waited for the server";
}

} // namespace
} // namespace trovefold::menubar::testing
