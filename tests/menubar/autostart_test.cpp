// autostart_test.cpp: "Start at login" writes a valid autostart entry, removes it, and follows the file.
#include "menubar/autostart.h"

#include "menubar/launcher_actions.h"
#include "tests/menubar/launcher_fixture.h"

#include <QAction>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gmock/gmock.h>

namespace trovefold::menubar::testing {
namespace {

QStringList linesOfFile(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST(AutostartTest, EnablingWritesAnEntryTheDesktopAcceptsAndDisablingRemovesIt)
{
    QTemporaryDir folder;
    QString const entry = folder.filePath(QStringLiteral("config/autostart/app.trovefold.Trovefold.desktop"));
    // A launcher installed under a path that needs the entry's quoting.
    Autostart const autostart(entry, QStringLiteral("/opt/My Apps/Trove$fold/TrovefoldMenuBar"));
    EXPECT_FALSE(autostart.isEnabled());

    ASSERT_TRUE(autostart.setEnabled(true));
    EXPECT_TRUE(autostart.isEnabled());
    EXPECT_TRUE(linesOfFile(entry).contains(QStringLiteral("Exec=\"/opt/My Apps/Trove\\\\$fold/TrovefoldMenuBar\"")))
        << linesOfFile(entry).join(QLatin1Char('\n')).toStdString();
    QString const validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        QProcess validate;
        validate.start(validator, { entry });
        ASSERT_TRUE(validate.waitForFinished(10000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    }

    ASSERT_TRUE(autostart.setEnabled(false));
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(autostart.isEnabled());
    EXPECT_TRUE(autostart.setEnabled(false)) << "removing an entry that is not there is no failure";
}

TEST(AutostartTest, AnEntrySwitchedOffIsOffAndEnablingReplacesIt)
{
    QTemporaryDir folder;
    QString const entry = folder.filePath(QStringLiteral("app.trovefold.Trovefold.desktop"));
    for (char const* off : { "Hidden=true", "X-GNOME-Autostart-enabled=false" }) {
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            QByteArray("[Desktop Entry]\nType=Application\nName=Trovefold Pro\nExec=TrovefoldMenuBar\n") + off + "\n");
        file.close();
        Autostart const autostart(entry, QStringLiteral("/usr/bin/TrovefoldMenuBar"));
        EXPECT_FALSE(autostart.isEnabled()) << off;
        ASSERT_TRUE(autostart.setEnabled(true));
        EXPECT_TRUE(autostart.isEnabled()) << off;
        EXPECT_TRUE(linesOfFile(entry).contains(QStringLiteral("Exec=/usr/bin/TrovefoldMenuBar"))) << off;
    }
}

using StartAtLoginTest = LauncherTest;

TEST_F(StartAtLoginTest, TheCheckableEntryFollowsTheFileAndStaysOffWhenItCannotBeWritten)
{
    Launcher& launcher = makeLauncher();
    QString const entry = m_folder.filePath(QStringLiteral("autostart/app.trovefold.Trovefold.desktop"));
    Autostart const autostart(entry, QStringLiteral("/usr/bin/TrovefoldMenuBar"));
    LauncherActions actions(launcher, &autostart);
    QAction* login = actions.startAtLoginAction();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->isCheckable());
    EXPECT_FALSE(login->isChecked());

    login->trigger();
    EXPECT_TRUE(login->isChecked());
    EXPECT_TRUE(autostart.isEnabled());
    login->trigger();
    EXPECT_FALSE(login->isChecked());
    EXPECT_FALSE(QFile::exists(entry));

    // A file where the autostart folder should be: nothing can be written, and the mark says so.
    QString const blocked = m_folder.filePath(QStringLiteral("blocked"));
    QFile(blocked).open(QIODevice::WriteOnly);
    Autostart const unwritable(blocked + QStringLiteral("/app.trovefold.Trovefold.desktop"), QStringLiteral("x"));
    LauncherActions stuck(launcher, &unwritable);
    stuck.startAtLoginAction()->trigger();
    EXPECT_FALSE(stuck.startAtLoginAction()->isChecked());
}

} // namespace
} // namespace trovefold::menubar::testing
