// workspace.cpp: the workspace factory (store, device id, inventory, credentials, sync engine, built once) and
// the Google account lookup across workspaces.
#include "server/app/workspace.h"

#include "server/app/ui_preferences.h"
#include "server/cloud/webdav_errors.h"
#include "server/core/ids.h"
#include "server/core/text.h"
#include "server/core/values.h"
#include "server/platform/trash.h"

namespace trovefold::server {

namespace {

/// The photo quality, read at every upload so that a change in the settings applies to the next photo. The
/// provider owns its own preference reader: it holds nothing of the application, whose members it would outlive.
inventory::PhotoQualityProvider photoQualityReader(std::filesystem::path const& preferencesFile)
{
    return [preferences = std::make_shared<UIPreferenceStore const>(preferencesFile)] {
        return preferences->load().photoQuality;
    };
}

} // namespace

Result<Workspace> openWorkspace(std::filesystem::path const& root, std::shared_ptr<platform::KeyStore> keyStore,
    std::filesystem::path const& preferencesFile)
{
    Workspace workspace;
    workspace.root = root;
    workspace.store = TF_TRY(data::Store::open(root, platform::recycleLocalDataPaths));
    workspace.deviceId = stringVal(workspace.store->snapshot()->meta.get("device_id"));
    if (workspace.deviceId.empty()) {
        std::string const deviceId = "desktop-" + newId();
        TF_TRY(workspace.store->update([&deviceId](data::State& state) -> Result<> {
            state.meta.set("device_id", json::Value(deviceId));
            return {};
        }));
        workspace.deviceId = deviceId;
    }
    workspace.inventory = std::make_unique<inventory::Inventory>(
        *workspace.store, workspace.deviceId, photoQualityReader(preferencesFile));
    workspace.credentials = std::make_unique<sync::CredentialStore>(root / "credentials.json", std::move(keyStore));

    // The hooks point at the credential store and the engine, which live exactly as long as the workspace; the
    // engine's own log is only known once it exists, hence the slot filled in below.
    auto* const credentials = workspace.credentials.get();
    auto engineSlot = std::make_shared<sync::SyncEngine*>(nullptr);
    sync::SyncEnvironment environment;
    environment.client = [credentials, engineSlot]() -> Result<sync::ProviderConnection> {
        return sync::connectActiveProvider(*credentials, (*engineSlot)->log());
    };
    environment.activeProvider = [credentials] { return credentials->activeProvider(); };
    environment.deactivate = [credentials] { return credentials->deactivate(); };
    environment.errorText = [](Error const& error) { return cloud::errorText(error); };
    workspace.syncEngine
        = std::make_unique<sync::SyncEngine>(*workspace.store, workspace.deviceId, std::move(environment));
    *engineSlot = workspace.syncEngine.get();
    return workspace;
}

std::optional<data::WorkspaceInfo> googleAccountUsedByOther(data::WorkspaceRegistry const& registry,
    std::string_view email, std::string_view askingId, std::shared_ptr<platform::KeyStore> const& keyStore)
{
    auto const wanted = text::trim(email);
    if (wanted.empty() || !keyStore)
        return std::nullopt;
    auto const folded = text::caseFold(wanted);
    for (auto const& workspace : registry.snapshot().items) {
        if (workspace.id == askingId)
            continue;
        auto folder = registry.workspaceRoot(workspace.id);
        if (!folder)
            continue;
        sync::CredentialStore const credentials(*folder / "credentials.json", keyStore);
        auto google = credentials.loadGoogle();
        if (!google || !*google)
            continue;
        if (text::caseFold(text::trim((*google)->email)) == folded)
            return workspace;
    }
    return std::nullopt;
}

} // namespace trovefold::server
