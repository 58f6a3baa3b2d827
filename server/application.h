// application.h: the one long-lived object of the server: the active workspace, preferences, token and the gate.
#pragma once

#include <atomic>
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

#include "server/api.h"
#include "server/core/result.h"
#include "server/data/store.h"
#include "server/inventory/inventory.h"
#include "server/platform/key_store.h"
#include "server/sync/auto_sync.h"
#include "server/sync/credentials.h"
#include "server/sync/sync_engine.h"
#include "server/ui_preferences.h"
#include "server/workspaces.h"
#include "server/writer_first_mutex.h"

namespace trovefold::server {

/// Everything bound to the active workspace. A workspace switch builds a new one and swaps it in whole, under
/// the application lock held exclusively, so no request ever sees members of two workspaces.
struct Workspace {
    std::filesystem::path root;
    std::unique_ptr<data::Store> store;
    std::string deviceID; ///< "desktop-" + a random id, kept in the store's metadata as "device_id"
    std::unique_ptr<inventory::Inventory> inventory; ///< over `store`, declared after it so it goes first
    std::unique_ptr<sync::CredentialStore> credentials; ///< "credentials.json" in `root`
    std::unique_ptr<sync::SyncEngine> syncEngine; ///< over `store` and `credentials`, so it goes before both
    // The backup manager joins here, built in openWorkspace().
};

class Application {
public:
    Application(Application const&) = delete;
    Application& operator=(Application const&) = delete;
    ~Application();

    /// Opens the active workspace under `dataRoot` (made absolute and created when missing) and builds the
    /// application. Fails with the store's error or when the device id cannot be stored.
    [[nodiscard]] static Result<std::unique_ptr<Application>> open(std::string version,
        std::filesystem::path const& dataRoot);

    /// Every workspace-bound member (store, device id, inventory, credential store, sync engine) of the workspace
    /// rooted at `root`; `keyStore` protects its cloud secrets. Fails as Store::open, or with the write error
    /// when a new device id cannot be stored.
    [[nodiscard]] static Result<Workspace> openWorkspace(
        std::filesystem::path const& root, std::shared_ptr<platform::KeyStore> keyStore);

    /// The HTTP handler: Host check, static files, token check, then the API under the shared application lock.
    /// Never throws: an escaped exception becomes a 500 answer with its text.
    void serveHTTP(HttpRequest const& request, HttpResponse& response);

    // Workspace-bound members; valid while the caller holds the application lock (every route does).
    [[nodiscard]] data::Store& store() noexcept { return *m_workspace.store; }
    [[nodiscard]] std::string const& deviceID() const noexcept { return m_workspace.deviceID; }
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
    [[nodiscard]] WorkspaceManager* workspaces() noexcept { return m_workspaces.get(); }
    /// Switches the running application to workspace `id`: waits until no other API request or synchronisation
    /// runs (the application lock, exclusively), then replaceWorkspaceLocked(). Fails as that does.
    [[nodiscard]] Result<> switchWorkspace(std::string_view id);

    /// Schedules an automatic synchronisation when it is switched on and a provider is active (a burst of calls
    /// gives one run 900 ms after the last; a call during a run gives one more run). True when scheduled.
    /// Call with the application lock held (any route does).
    bool scheduleAutoSync();
    /// scheduleAutoSync(), and when it scheduled, the header "X-Trovefold-Auto-Sync: scheduled" that tells the
    /// page to follow the progress.
    bool markAutoSync(HttpResponse& response);
    /// Drops a scheduled automatic synchronisation; one under way continues.
    void cancelPendingAutoSync();
    /// The automatic synchronisation timer. A workspace switch calls replaceEngine() on it while holding the
    /// application lock exclusively, so that no run of the old workspace starts afterwards.
    [[nodiscard]] sync::AutoSyncScheduler& autoSync() noexcept { return *m_autoSync; }

    /// A file of the built-in web folder ("index.html", "brand_icon.png", …), or nullopt.
    [[nodiscard]] std::optional<std::string_view> webFile(std::string_view name) const;

    /// Asks the desktop runtime to quit (stop serving and end the process). Without a runtime, nothing happens.
    void requestQuit();
    /// Installed by the desktop runtime.
    void setQuitHandler(std::function<void()> handler);
    /// Starts requestQuit() 150 ms from now on a background task, once per process (the shutdown route).
    void scheduleQuit();

    /// The port the runtime serves on; the gate accepts only Host headers naming it.
    void setServedPort(std::uint16_t port) noexcept { m_servedPort.store(port); }

private:
    Application(std::string version, std::filesystem::path dataRoot, Workspace workspace,
        std::shared_ptr<platform::KeyStore> keyStore);

    /// The timer's run: under the shared application lock, synchronise the current engine when it is still the
    /// one of `engineEpoch` and automatic synchronisation is still on with an active provider.
    [[nodiscard]] Result<> runAutoSync(std::uint64_t engineEpoch);
    /// Automatic synchronisation is on and a provider is active. Call with the application lock held.
    [[nodiscard]] bool autoSyncWanted();

    void serveChecked(HttpRequest const& request, HttpResponse& response);
    void handleStatic(HttpRequest const& request, HttpResponse& response);
    void handleAPI(HttpRequest const& request, HttpResponse& response);
    void handleWorkspaceAPI(HttpRequest const& request, HttpResponse& response);
    [[nodiscard]] bool isAllowedHost(HttpRequest const& request) const;
    /// Makes `id` the active workspace and replaces every workspace-bound member at once; the caller holds the
    /// application lock exclusively. On any failure the previous workspace stays active and keeps working.
    [[nodiscard]] Result<> replaceWorkspaceLocked(std::string_view id);

    WriterFirstMutex m_mutex; // shared by every API request; exclusive while the workspace is replaced
    std::string const m_version;
    std::filesystem::path const m_dataRoot;
    std::unique_ptr<WorkspaceManager> m_workspaces; // set once by open(); null without a registry
    std::shared_ptr<platform::KeyStore> const m_keyStore;
    Workspace m_workspace;
    UIPreferenceStore m_preferences;
    std::string const m_token; // new at every start, in memory only
    std::atomic<std::uint16_t> m_servedPort { 0 };

    std::mutex m_quitMutex; // guards m_quitHandler
    std::function<void()> m_quitHandler;
    std::once_flag m_quitScheduled;
    std::jthread m_quitTask;

    // After the workspace, so that the timer thread (which reaches into the workspace) ends before it goes.
    std::unique_ptr<sync::AutoSyncScheduler> m_autoSync;
};

} // namespace trovefold::server
