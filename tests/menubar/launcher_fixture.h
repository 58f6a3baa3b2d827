// launcher_fixture.h: a launcher over the fake server script, with an environment that records what it is asked.
#pragma once

#include "menubar/launcher.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace trovefold::menubar {

inline void PrintTo(MenuState const& state, std::ostream* out)
{
    *out << "{open " << state.openEnabled << ", start " << state.startEnabled << ", stop " << state.stopEnabled << "}";
}

} // namespace trovefold::menubar

namespace trovefold::menubar::testing {

inline constexpr MenuState RunningMenu { .openEnabled = true, .startEnabled = false, .stopEnabled = true };
inline constexpr MenuState StoppedMenu { .openEnabled = false, .startEnabled = true, .stopEnabled = false };

/// Records openings, alerts and the quit; delayed tasks wait until the test runs them.
class RecordingEnvironment final : public LauncherEnvironment {
public:
    struct Alert {
        QString message;
        QString details;
    };
    struct Notice {
        QString title;
        QString text;
    };
    struct Task {
        std::chrono::milliseconds delay;
        std::function<void()> run;
    };

    void openUrl(QUrl const& url) override { opened.push_back(url); }
    void showAlert(QString const& message, QString const& details) override { alerts.push_back({ message, details }); }
    void notify(QString const& title, QString const& text) override { notices.push_back({ title, text }); }
    void runAfter(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        tasks.push_back({ delay, std::move(task) });
    }
    void quitApplication() override
    {
        ++quits;
        if (onQuit)
            onQuit();
    }

    [[nodiscard]] std::vector<std::chrono::milliseconds> taskDelays() const;
    /// Runs every task scheduled so far, as if its delay had passed.
    void runTasks();

    std::vector<QUrl> opened;
    std::vector<Alert> alerts;
    std::vector<Notice> notices;
    std::vector<Task> tasks;
    int quits = 0;
    std::function<void()> onQuit;
};

class LauncherTest : public ::testing::Test {
protected:
    LauncherTest();
    ~LauncherTest() override;
    /// Skips the test outside a private network namespace: the launcher's port is the host's otherwise.
    void SetUp() override;

    /// The launcher over `executable` (the fake server unless given), with the two startup logs below.
    Launcher& makeLauncher(QString executable = {});
    /// Sets the fake server's FAKE_SERVER_MODE for the processes started from now on.
    static void setServerMode(char const* mode);
    /// The record file's lines: "start <pid> argc=<n> [<argument>]...", "listening <pid>", "sigterm <pid>",
    /// "exit <pid>".
    [[nodiscard]] QStringList recordLines() const;
    /// Runs the event loop and the scheduled tasks (each batch as its delay passed) until `done`; false after 5 s.
    [[nodiscard]] bool runTasksUntil(std::function<bool()> const& done);
    /// The data folder's startup log (the fake server writes its failures there) and the temporary folder's.
    [[nodiscard]] QString dataLog() const;
    [[nodiscard]] QString temporaryLog() const;
    [[nodiscard]] static QStringList linesOf(QString const& path);
    /// Waits, running the event loop, until the record holds `line`; false after 5 s.
    [[nodiscard]] bool waitForRecordLine(QString const& line) const;
    /// Waits, running the event loop, until the launcher's menu state is `state`; false after 5 s.
    [[nodiscard]] bool waitForMenuState(MenuState state) const;
    /// Waits, running the event loop, until the launcher's server state is `state`; false after 5 s.
    [[nodiscard]] bool waitForServerState(ServerState state) const;
    /// The start line the fake server writes for the launcher's recorded process.
    [[nodiscard]] QString startLineOfCurrentServer() const;

    QTemporaryDir m_folder;
    RecordingEnvironment m_environment;
    std::unique_ptr<Launcher> m_launcher;
};

} // namespace trovefold::menubar::testing
