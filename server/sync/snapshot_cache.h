// snapshot_cache.h: the snapshot documents earlier runs downloaded, kept on disk by each file's listed identity.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/cloud/cloud_transport.h"

namespace trovefold::sync {

/// Snapshot documents as earlier runs read them, so that a run whose listing shows a file unchanged reads it from
/// disk instead of downloading it again: on a large inventory the snapshots are most of what a run moves. A version
/// is known by its URL, entity tag, size and (where listed) modification time together, the identity the engine
/// already trusts to tell that a snapshot changed since it was read; a listing without an entity tag or a size
/// (nginx reports no entity tags, Google Drive none here) is never served from the cache. Only a document that was
/// read whole and parsed is kept. Used under the engine's run lock only.
class SnapshotCache {
public:
    explicit SnapshotCache(std::filesystem::path folder) : m_folder(std::move(folder)) { }

    /// The bytes kept for this version of `file`; nullopt when it was never kept, or what is kept is not whole.
    [[nodiscard]] std::optional<std::string> find(cloud::RemoteFile const& file) const;
    /// Keeps `bytes` as this version of `file`. A failure to write only costs a download next time.
    void keep(cloud::RemoteFile const& file, std::string_view bytes);
    /// Drops this version of `file` (its kept copy turned out unreadable).
    void forget(cloud::RemoteFile const& file);
    /// Drops every kept version that `listed` no longer shows.
    void keepOnly(std::vector<cloud::RemoteFile> const& listed);
    /// Drops every kept version.
    void clear();

private:
    [[nodiscard]] static bool cacheable(cloud::RemoteFile const& file);
    [[nodiscard]] std::filesystem::path pathOf(cloud::RemoteFile const& file) const;

    std::filesystem::path m_folder;
};

} // namespace trovefold::sync
