// application.cpp: building the application over the active workspace, and its quit path.
#include "server/application.h"

#include <chrono>
#include <condition_variable>

#include "server/core/files.h"
#include "server/core/ids.h"
#include "server/core/values.h"
#include "server/platform/trash.h"
#include "server/web_files.h"

namespace trovefold::server {

namespace {

/// The root folder of the active workspace. Until the workspace registry exists there is only the "default"
/// workspace, whose root is the data folder itself.
Result<std::filesystem::path> activeWorkspaceRoot(std::filesystem::path const& dataRoot)
{
    return dataRoot;
}

} // namespace

Application::Application(std::string version, std::filesystem::path dataRoot, Workspace workspace)
    : m_version(std::move(version))
    , m_dataRoot(std::move(dataRoot))
    , m_workspace(std::move(workspace))
    , m_preferences(m_dataRoot / "ui-preferences.json")
    , m_token(newID())
{
    // The quality is read at every upload so that a change in the settings applies to the next photo. The
    // provider owns its own preference reader: it holds nothing of this object, whose members it would outlive.
    m_workspace.inventory = std::make_unique<inventory::Inventory>(*m_workspace.store, m_workspace.deviceID,
        [preferences = std::make_shared<UIPreferenceStore const>(m_preferences.path())] {
            return preferences->load().photoQuality;
        });
}

Application::~Application() = default;

Result<Workspace> Application::openWorkspace(std::filesystem::path const& root)
{
    Workspace workspace;
    workspace.root = root;
    workspace.store = TF_TRY(data::Store::open(root, platform::recycleLocalDataPaths));
    workspace.deviceID = stringVal(workspace.store->snapshot()->meta.get("device_id"));
    if (workspace.deviceID.empty()) {
        std::string const deviceID = "desktop-" + newID();
        TF_TRY(workspace.store->update([&deviceID](data::State& state) -> Result<> {
            state.meta.set("device_id", json::Value(deviceID));
            return {};
        }));
        workspace.deviceID = deviceID;
    }
    workspace.inventory = std::make_unique<inventory::Inventory>(*workspace.store, workspace.deviceID);
    return workspace;
}

Result<std::unique_ptr<Application>> Application::open(std::string version, std::filesystem::path const& dataRoot)
{
    std::error_code error;
    auto absoluteRoot = std::filesystem::absolute(dataRoot, error);
    if (error)
        return fail(Error::fromErrno("abs " + dataRoot.string(), error.value()));
    absoluteRoot = absoluteRoot.lexically_normal();
    TF_TRY(files::createDirectories(absoluteRoot, 0755));
    auto const root = TF_TRY(activeWorkspaceRoot(absoluteRoot));
    auto workspace = TF_TRY(openWorkspace(root));
    return std::unique_ptr<Application>(new Application(std::move(version), absoluteRoot, std::move(workspace)));
}

void Application::markAutoSync(HttpResponse& response)
{
    static_cast<void>(response); // automatic synchronisation adds its header here once it exists
}

std::optional<std::string_view> Application::webFile(std::string_view name) const
{
    return trovefoldWebFile(name);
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
        m_quitTask = std::jthread([this](std::stop_token stop) {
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
