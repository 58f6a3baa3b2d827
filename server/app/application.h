// application.h: the one long-lived object of the server: the active workspace, preferences, token, auto-sync
// and the quit request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "server/app/ui_preferences.h"
#include "server/app/workspace.h"
#include "server/app/writer_first_mutex.h"
#include "server/core/result.h"
#include "server/data/workspace_registry.h"
#include "server/platform/key_store.h"
#include "server/sync/auto_sync.h"

namespace trovefold::server {

class Application {
public:
    Application(Application const&) = delete;
    Application& operator=(Application const&) = delete;
    ~Application();

    /// Opens the active workspace under `dataRoot` (made absolute and created when missing) and builds the
    /// application. Fails with the store's error or when the device id cannot be stored.
    [[nodiscard]] static Result<std::unique_ptr<Application>> open(
        std::string version, std::filesystem::path const& dataRoot);

    /// The lock every API request holds shared for its whole run (the gate takes it) and a workspace switch
    /// holds exclusively.
    [[nodiscard]] WriterFirstMutex& requestMutex() noexcept { return m_mutex; }

    // Workspace-bound members; valid while the caller holds the application lock (every route does).
    [[nodiscard]] data::Store& store() noexcept { return *m_workspace.store; }
    [[nodiscard]] std::string const& deviceId() const noexcept { return m_workspace.deviceId; }
    [[nodiscard]] inventory::Inventory& inventory() noexcept { return *m_workspace.inventory; }
    [[nodiscard]] std::filesystem::path const& workspaceRoot() const noexcept { return m_workspace.root; }
    [[nodiscard]] sync::CredentialStore& credentials() noexcept { return *m_workspace.credentials; }
    [[nodiscard]] sync::SyncEngine& syncEngine() noexcept { return *m_workspace.syncEngine; }
    /// The user's secret store (one for every workspace), for opening another workspace.
    [[nodiscard]] std::shared_ptr<platform::KeyStore> const& keyStore() const noexcept { return m_keyStore; }

    [[nodiscard]] UIPreferenceStore& preferences() noexcept { return m_preferences; }
    [[nodiscard]] std::string const& token() const noexcept { return m_token; }
    [[nodiscard]] std::string const& version() const noexcept { return m_version; }
    [[nodiscard]] std::filesystem::path const& dataRoot() const noexcept { return m_dataRoot; }
    /// The workspace registry; null when the application runs without one (the workspace routes answer 501).
    [[nodiscard]] data::WorkspaceRegistry* workspaces() noexcept { return m_workspaces.get(); }
    /// Switches the running application to workspace `id`: waits until no other API request or synchronisation
    /// runs (the application lock, exclusively), then replaceWorkspaceLocked(). Fails as that does.
    [[nodiscard]] Result<> switchWorkspace(std::string_view id);

    /// Schedules an automatic synchronisation when it is switched on and a provider is active (a burst of calls
    /// gives one run 900 ms after the last; a call during a run gives one more run). True when scheduled.
    /// Call with the application lock held (any route does).
    bool scheduleAutoSync();
    /// Drops a scheduled automatic synchronisation; one under way continues.
    void cancelPendingAutoSync();

    /// Held while a backup archive is written or imported: one at a time in either direction. An archive streams
    /// through memory an entry at a time, but an import still decodes record files of up to 80 MiB, and each
    /// archive moves the workspace's whole photo traffic. Taken under the shared application lock, never the other
    /// way round.
    [[nodiscard]] std::mutex& backupArchiveMutex() noexcept { return m_backupArchiveMutex; }

    /// Asks the desktop runtime to quit (stop serving and end the process). Without a runtime, nothing happens.
    void requestQuit();
    /// Installed by the desktop runtime.
    void setQuitHandler(std::function<void()> handler);
    /// Starts requestQuit() 150 ms from now on a background task, once per process (the shutdown route).
    void scheduleQuit();

private:
    Application(std::string version, std::filesystem::path dataRoot, Workspace workspace,
        std::shared_ptr<platform::KeyStore> keyStore);

    /// The timer's run: under the shared application lock, synchronise the current engine when it is still the
    /// one of `engineEpoch` and automatic synchronisation is still on with an active provider.
    [[nodiscard]] Result<> runAutoSync(std::uint64_t engineEpoch);
    /// Automatic synchronisation is on and a provider is active. Call with the application lock held.
    [[nodiscard]] bool autoSyncWanted();

    /// Makes `id` the active workspace and replaces every workspace-bound member at once; the caller holds the
    /// application lock exclusively. On any failure the previous workspace stays active and keeps working.
    [[nodiscard]] Result<> replaceWorkspaceLocked(std::string_view id);

    WriterFirstMutex m_mutex; // shared by every API request; exclusive while the workspace is replaced
    std::string const m_version;
    std::filesystem::path const m_dataRoot;
    std::unique_ptr<data::WorkspaceRegistry> m_workspaces; // set once by open(); null without a registry
    std::shared_ptr<platform::KeyStore> const m_keyStore;
    Workspace m_workspace;
    UIPreferenceStore m_preferences;
    std::string const m_token; // new at every start, in memory only

    std::mutex m_backupArchiveMutex;
    std::mutex m_quitMutex; // guards m_quitHandler
    std::function<void()> m_quitHandler;
    std::once_flag m_quitScheduled;
    std::jthread m_quitTask;

    // After the workspace, so that the timer thread (which reaches into the workspace) ends before it goes.
    std::unique_ptr<sync::AutoSyncScheduler> m_autoSync;
};

} // namespace trovefold::server
