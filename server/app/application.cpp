// application.cpp: building the application over the active workspace, and its quit path.
#include "server/app/application.h"

#include <chrono>
#include <condition_variable>

#include "server/core/files.h"
#include "server/core/ids.h"

namespace trovefold::server {

namespace {

/// Stands in when the user's secret store cannot even be located (no home folder): every secret operation fails
/// with that reason, while the inventory itself keeps working.
class UnavailableKeyStore final : public platform::KeyStore {
public:
    explicit UnavailableKeyStore(Error reason) : m_reason(std::move(reason)) { }

    Result<std::optional<std::string>> read(std::string_view, std::string_view) override { return fail(m_reason); }
    Result<> store(std::string_view, std::string_view, std::string_view) override { return fail(m_reason); }
    std::string_view name() const noexcept override { return "no key store"; }

private:
    Error m_reason;
};

std::shared_ptr<platform::KeyStore> openUserKeyStore()
{
    auto keyStore = platform::openKeyStore();
    if (!keyStore)
        return std::make_shared<UnavailableKeyStore>(Error::wrap("open key store: %w", keyStore.error()));
    return std::shared_ptr<platform::KeyStore>(std::move(*keyStore));
}

} // namespace

Application::Application(std::string version, std::filesystem::path dataRoot, Workspace workspace,
    std::shared_ptr<platform::KeyStore> keyStore)
    : m_version(std::move(version))
    , m_dataRoot(std::move(dataRoot))
    , m_keyStore(std::move(keyStore))
    , m_workspace(std::move(workspace))
    , m_preferences(m_dataRoot / PreferencesFileName)
    , m_token(newId())
{
    m_workspace.inventory->startWarmUp();
    m_autoSync = std::make_unique<sync::AutoSyncScheduler>(
        [this](std::uint64_t engineEpoch) { return runAutoSync(engineEpoch); });
}

Application::~Application()
{
    // No new automatic run may start; one under way is asked to stop so that joining the timer is quick.
    m_autoSync->stop();
    if (m_workspace.syncEngine)
        static_cast<void>(m_workspace.syncEngine->requestCancellation()); // false just means nothing was running
    m_autoSync.reset();
}

Result<std::unique_ptr<Application>> Application::open(std::string version, std::filesystem::path const& dataRoot)
{
    std::error_code error;
    auto absoluteRoot = std::filesystem::absolute(dataRoot, error);
    if (error)
        return fail(Error::fromErrno("abs " + dataRoot.string(), error.value()));
    absoluteRoot = absoluteRoot.lexically_normal();
    TF_TRY(files::createDirectories(absoluteRoot, 0755));
    // The registry remembers the workspace that was active last; one that cannot be read stops the start.
    auto registry = TF_TRY(data::WorkspaceRegistry::open(absoluteRoot));
    auto const root = TF_TRY(registry->activeRoot());
    auto keyStore = openUserKeyStore();
    auto workspace = TF_TRY(openWorkspace(root, keyStore, absoluteRoot / PreferencesFileName));
    std::unique_ptr<Application> app(
        new Application(std::move(version), absoluteRoot, std::move(workspace), std::move(keyStore)));
    registry->setServed(registry->snapshot().active.id);
    app->m_workspaces = std::move(registry);
    return app;
}

Result<> Application::switchWorkspace(std::string_view id)
{
    // Exclusive: waits for every running request and synchronisation (they hold it shared for their whole run),
    // and holds back the requests that arrive meanwhile.
    std::unique_lock const lock(m_mutex);
    return replaceWorkspaceLocked(id);
}

Result<> Application::replaceWorkspaceLocked(std::string_view id)
{
    if (!m_workspaces)
        return fail(data::WorkspacesUnavailableMessage);
    auto const previousId = m_workspaces->snapshot().active.id;
    if (previousId == id)
        return {};
    cancelPendingAutoSync();
    TF_TRY(m_workspaces->activate(id));

    // Everything of the new workspace is built before anything of the old one is touched.
    auto opened = [this]() -> Result<Workspace> {
        auto const root = TF_TRY(m_workspaces->activeRoot());
        return openWorkspace(root, m_keyStore, m_preferences.path());
    }();
    if (!opened) {
        // Best effort: should this write fail too, the next start opens the workspace that failed here and
        // reports its error, which is the truth about it.
        static_cast<void>(m_workspaces->activate(previousId));
        return fail(opened.error());
    }
    // Swapped, not assigned: assigning member by member would free the old store while its inventory still
    // points at it. The old workspace leaves with `opened`, in its members' declared order.
    std::swap(m_workspace, *opened);
    m_workspaces->setServed(id);
    m_workspace.inventory->startWarmUp();
    m_autoSync->replaceEngine();
    return {};
}

bool Application::autoSyncWanted()
{
    if (!m_preferences.load().autoSyncEnabled)
        return false;
    auto const provider = m_workspace.credentials->activeProvider();
    return provider && *provider != "none";
}

bool Application::scheduleAutoSync()
{
    if (!autoSyncWanted())
        return false;
    m_autoSync->schedule();
    return true;
}

void Application::cancelPendingAutoSync() { m_autoSync->cancelPending(); }

Result<> Application::runAutoSync(std::uint64_t engineEpoch)
{
    // Held like an API request's, so that a workspace switch cannot replace the engine underneath the run.
    std::shared_lock lock(m_mutex);
    if (!m_autoSync->isCurrentEngine(engineEpoch) || !autoSyncWanted())
        return {};
    auto outcome = m_workspace.syncEngine->synchronize();
    if (!outcome)
        return std::unexpected(std::move(outcome).error());
    return {};
}

void Application::setQuitHandler(std::function<void()> handler)
{
    // Taking the mutex also waits for a quit in progress, so the runtime can clear its handler and go away.
    std::lock_guard lock(m_quitMutex);
    m_quitHandler = std::move(handler);
}

void Application::requestQuit()
{
    std::lock_guard lock(m_quitMutex);
    if (m_quitHandler)
        m_quitHandler();
}

void Application::scheduleQuit()
{
    std::call_once(m_quitScheduled, [this] {
        m_quitTask = std::jthread([this](std::stop_token const& stop) {
            // The pause lets the answer that asked for the quit reach the page first.
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            static_cast<void>(wake.wait_for(lock, stop, std::chrono::milliseconds(150), [] { return false; }));
            if (stop.stop_requested())
                return;
            requestQuit();
        });
    });
}

} // namespace trovefold::server
