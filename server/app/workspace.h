// workspace.h: everything bound to one workspace, the one factory that builds it, and lookups across workspaces.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/core/result.h"
#include "server/data/store.h"
#include "server/data/workspace_registry.h"
#include "server/inventory/inventory.h"
#include "server/platform/key_store.h"
#include "server/sync/credentials.h"
#include "server/sync/sync_engine.h"

namespace trovefold::server {

/// Everything bound to the active workspace. A workspace switch builds a new one and swaps it in whole, under
/// the application lock held exclusively, so no request ever sees members of two workspaces.
struct Workspace {
    std::filesystem::path root;
    std::unique_ptr<data::Store> store;
    std::string deviceId; ///< "desktop-" + a random id, kept in the store's metadata as "device_id"
    std::unique_ptr<inventory::Inventory> inventory;    ///< over `store`, declared after it so it goes first
    std::unique_ptr<sync::CredentialStore> credentials; ///< "credentials.json" in `root`
    std::unique_ptr<sync::SyncEngine> syncEngine;       ///< over `store` and `credentials`, so it goes before both
};

/// Builds every workspace-bound member of the workspace rooted at `root` once: the store, the device id (made and
/// stored on first use), the inventory reading its photo quality from `preferencesFile` at every upload, the
/// credential store whose secrets `keyStore` protects, and the sync engine over them. The inventory's warm-up is
/// left to the caller. Fails as Store::open, or with the write error when a new device id cannot be stored.
[[nodiscard]] Result<Workspace> openWorkspace(std::filesystem::path const& root,
    std::shared_ptr<platform::KeyStore> keyStore, std::filesystem::path const& preferencesFile);

/// Another workspace of `registry` whose saved Google account has `email` (trimmed, compared after case folding),
/// or nullopt. Workspaces whose credentials cannot be read are skipped.
[[nodiscard]] std::optional<data::WorkspaceInfo> googleAccountUsedByOther(data::WorkspaceRegistry const& registry,
    std::string_view email, std::string_view askingId, std::shared_ptr<platform::KeyStore> const& keyStore);

} // namespace trovefold::server
