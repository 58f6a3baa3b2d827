// snapshot_cache.cpp: one file per kept snapshot version, named by a hash of its identity.
#include "server/sync/snapshot_cache.h"

#include <set>
#include <system_error>

#include "server/core/files.h"
#include "server/core/ids.h"

namespace trovefold::sync {

namespace {

constexpr std::string_view Extension = ".json";

} // namespace

bool SnapshotCache::cacheable(cloud::RemoteFile const& file) { return !file.etag.empty() && file.sizeKnown; }

std::filesystem::path SnapshotCache::pathOf(cloud::RemoteFile const& file) const
{
    // Apache marks a tag weak for the first second of a file's life and strong after, with the same value: the
    // version is the same. The modification time, where the server tells it, guards against a server whose tags
    // do not follow the content. The URL names the account's folder too, so two accounts never share a version.
    std::string_view tag = file.etag;
    if (tag.starts_with("W/"))
        tag.remove_prefix(2);
    std::string const identity
        = file.url + '\n' + std::string(tag) + '\n' + std::to_string(file.size) + '\n' + file.modified;
    return m_folder / (sha256Hex(identity) + std::string(Extension));
}

std::optional<std::string> SnapshotCache::find(cloud::RemoteFile const& file) const
{
    if (!cacheable(file))
        return std::nullopt;
    auto bytes = files::readFile(pathOf(file));
    if (!bytes || std::ssize(*bytes) != file.size)
        return std::nullopt;
    return std::move(*bytes);
}

void SnapshotCache::keep(cloud::RemoteFile const& file, std::string_view bytes)
{
    if (!cacheable(file) || std::ssize(bytes) != file.size)
        return;
    if (!files::createDirectories(m_folder, 0700))
        return;
    static_cast<void>(files::writeFileDurably(pathOf(file), bytes, 0600)); // a copy missing costs a download
}

void SnapshotCache::forget(cloud::RemoteFile const& file)
{
    std::error_code ignored;
    std::filesystem::remove(pathOf(file), ignored);
}

void SnapshotCache::keepOnly(std::vector<cloud::RemoteFile> const& listed)
{
    std::set<std::string> wanted;
    for (auto const& file : listed) {
        if (cacheable(file))
            wanted.insert(pathOf(file).filename().string());
    }
    std::error_code error;
    std::vector<std::filesystem::path> stale;
    for (std::filesystem::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
        if (!wanted.contains(it->path().filename().string()))
            stale.push_back(it->path());
    }
    for (auto const& path : stale)
        std::filesystem::remove(path, error);
}

void SnapshotCache::clear()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

} // namespace trovefold::sync
