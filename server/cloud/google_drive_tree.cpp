// google_drive_tree.cpp: the marked folder tree on Google Drive, searches, listings, uploads and downloads.
#include "server/cloud/google_drive.h"

#include <charconv>

#include "server/cloud/url.h"
#include "server/cloud/webdav_layout.h"
#include "server/core/json.h"
#include "server/core/text.h"

namespace trovefold::cloud {

namespace {

constexpr std::string_view OwnerMark = "appProperties has { key='trovefoldOwner' and value='sync-v3' }";
constexpr std::string_view FileKindMark = "appProperties has { key='trovefoldKind' and value='file' }";
constexpr std::string_view MalformedListingMessage = "Google Drive вернул некорректный список файлов";
constexpr std::string_view DriveScheme = "drive://";

std::string joinClauses(std::initializer_list<std::string> clauses)
{
    std::string out;
    for (auto const& clause : clauses) {
        if (clause.empty())
            continue;
        if (!out.empty())
            out += " and ";
        out += clause;
    }
    return out;
}

std::string inParents(std::string_view folderId) { return "'" + driveQuote(folderId) + "' in parents"; }

// One page of a listing; nullopt when the answer is not the listing's JSON shape.
struct Page {
    std::vector<DriveFile> files;
    std::string nextPageToken;
};

std::optional<std::string> optionalText(json::Value const& object, std::string_view key)
{
    auto const* value = object.find(key);
    if (value == nullptr || value->isNull())
        return std::string();
    if (!value->isString())
        return std::nullopt;
    return std::string(value->text());
}

std::optional<std::int64_t> decimalSize(std::string_view digits)
{
    std::int64_t size = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || size < 0)
        return std::nullopt;
    return size;
}

std::optional<Page> readPage(std::string_view body)
{
    auto const answer = json::parse(body);
    if (!answer || !answer->isObject())
        return std::nullopt;
    Page page;
    auto token = optionalText(*answer, "nextPageToken");
    if (!token)
        return std::nullopt;
    page.nextPageToken = std::move(*token);
    auto const& files = answer->get("files");
    if (!files.isNull() && !files.isArray())
        return std::nullopt;
    for (auto const& entry : files.array()) {
        auto file = readDriveFile(entry);
        if (!file || text::isBlank(file->id))
            return std::nullopt;
        page.files.push_back(std::move(*file));
    }
    return page;
}

bool isSnapshotName(std::string_view name) { return text::toLower(name).ends_with(".json"); }

} // namespace

std::optional<DriveFile> readDriveFile(json::Value const& resource)
{
    if (!resource.isObject())
        return std::nullopt;
    auto id = optionalText(resource, "id");
    auto name = optionalText(resource, "name");
    auto mimeType = optionalText(resource, "mimeType");
    auto size = optionalText(resource, "size");
    auto md5 = optionalText(resource, "md5Checksum");
    if (!id || !name || !mimeType || !size || !md5)
        return std::nullopt;
    DriveFile file { std::move(*id), std::move(*name), std::move(*mimeType), {}, {}, text::toLower(*md5) };
    // "size: string (int64 format)", and only "for files with binary content".
    if (!size->empty()) {
        file.size = decimalSize(*size);
        if (!file.size)
            return std::nullopt;
    }
    auto const& properties = resource.get("appProperties");
    if (!properties.isNull() && !properties.isObject())
        return std::nullopt;
    for (auto const& [key, value] : properties.object()) {
        if (!value.isString())
            return std::nullopt;
        file.appProperties.emplace(key, value.text());
    }
    return file;
}

std::string driveQuote(std::string_view value)
{
    std::string out;
    for (char const c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\'')
            out += "\\'";
        else
            out.push_back(c);
    }
    return out;
}

std::string markedFolderQuery(std::string_view parent, std::string_view name, std::string_view kind)
{
    return joinClauses({ "trashed = false", "mimeType = '" + driveQuote(DriveFolderMimeType) + "'",
        "name = '" + driveQuote(name) + "'", std::string(OwnerMark),
        "appProperties has { key='trovefoldKind' and value='" + driveQuote(kind) + "' }",
        parent.empty() ? std::string() : inParents(parent) });
}

Result<std::vector<DriveFile>> GoogleDrive::listFiles(std::string const& query, std::string_view fields)
{
    std::vector<DriveFile> files;
    std::string pageToken;
    bool restarted = false;
    for (std::size_t page = 0;; ++page) {
        if (page == m_options.maxListPages)
            return fail(MalformedListingMessage);
        std::vector<std::pair<std::string, std::string>> parameters { { "q", query }, { "spaces", "drive" },
            { "pageSize", "1000" }, { "fields", std::string(fields) } };
        if (!pageToken.empty())
            parameters.emplace_back("pageToken", pageToken);
        Call call;
        call.method = "GET";
        call.url = m_settings.driveURL + "/files?" + encodeQuery(std::move(parameters));
        auto response = send(call);
        if (!response) {
            // FileList: "If the token is rejected for any reason, it should be discarded, and pagination should be
            // restarted from the first page of results." Once: a service that refuses every token cannot loop.
            if (pageToken.empty() || response.error().status != 400 || restarted)
                return fail(std::move(response.error().error));
            restarted = true;
            files.clear();
            pageToken.clear();
            page = std::size_t(-1);
            continue;
        }
        auto answer = readPage(response->body);
        // A token handed back unchanged would ask for the same page for ever.
        if (!answer || (!answer->nextPageToken.empty() && answer->nextPageToken == pageToken))
            return fail(MalformedListingMessage);
        std::move(answer->files.begin(), answer->files.end(), std::back_inserter(files));
        if (answer->nextPageToken.empty())
            return files;
        pageToken = std::move(answer->nextPageToken);
    }
}

Result<std::vector<DriveFile>> GoogleDrive::folderFiles(std::string_view folderId, std::string_view fields)
{
    return listFiles(
        joinClauses({ "trashed = false", inParents(folderId), std::string(OwnerMark), std::string(FileKindMark) }),
        fields);
}

Result<std::vector<DriveFile>> GoogleDrive::findFile(std::string_view folderId, std::string_view name)
{
    return listFiles(joinClauses({ "trashed = false", inParents(folderId), "name = '" + driveQuote(name) + "'",
        std::string(OwnerMark), std::string(FileKindMark) }));
}

Result<std::string> GoogleDrive::ensureMarkedFolder(
    std::string_view parent, std::string_view name, std::string_view kind)
{
    auto const found = TF_TRY(listFiles(markedFolderQuery(parent, name, kind)));
    if (found.size() > 1)
        return fail(formatMessage("найдено несколько помеченных папок Trovefold (%s); синхронизация остановлена во "
                                  "избежание выбора неверной базы",
            name));
    if (found.size() == 1)
        return found.front().id;
    return createFolder(parent, name, kind);
}

Result<> GoogleDrive::discoverTree()
{
    {
        std::lock_guard const lock(m_mutex);
        if (!m_tree.rootId.empty() && !m_tree.syncId.empty() && !m_tree.devicesId.empty() && !m_tree.imagesId.empty())
            return {};
    }
    Tree found;
    found.rootId = TF_TRY(ensureMarkedFolder("root", "Trovefold", "visible-root"));
    found.syncId = TF_TRY(ensureMarkedFolder(found.rootId, "sync-v3", "sync-root"));
    found.devicesId = TF_TRY(ensureMarkedFolder(found.syncId, "devices", "devices"));
    found.imagesId = TF_TRY(ensureMarkedFolder(found.syncId, "images", "images"));
    std::lock_guard const lock(m_mutex);
    m_tree = std::move(found);
    return {};
}

Result<GoogleDrive::Tree> GoogleDrive::tree()
{
    TF_TRY(discoverTree());
    std::lock_guard const lock(m_mutex);
    return m_tree;
}

Result<> GoogleDrive::ensureSyncFolders() { return discoverTree(); }

Result<> GoogleDrive::test() { return discoverTree(); }

Result<std::vector<RemoteFile>> GoogleDrive::listSnapshots()
{
    auto const folders = TF_TRY(tree());
    auto const files = TF_TRY(folderFiles(folders.devicesId));
    std::vector<RemoteFile> snapshots;
    for (auto const& file : files) {
        if (isSnapshotName(file.name))
            snapshots.push_back(RemoteFile { file.name, std::string(DriveScheme) + file.id, false, {}, 0 });
    }
    return snapshots;
}

Result<std::string> GoogleDrive::download(std::string_view url)
{
    // Only snapshots are downloaded by URL; one byte past the limit tells the caller that the file is too large.
    return downloadFile(url, MaxSnapshotBytes + 1);
}

Result<std::string> GoogleDrive::downloadFile(std::string_view url, std::size_t maxBytes)
{
    if (!url.starts_with(DriveScheme) || url.size() == DriveScheme.size())
        return fail("некорректный идентификатор файла Google Drive");
    auto const id = url.substr(DriveScheme.size());
    auto response = TF_TRY(
        request("GET", m_settings.driveURL + "/files/" + escapePathSegment(id) + "?alt=media", {}, {}, maxBytes));
    return std::move(response.body);
}

Result<RemoteImages> GoogleDrive::listImages()
{
    auto const folders = TF_TRY(tree());
    auto const files = TF_TRY(folderFiles(folders.imagesId, DrivePhotoListFields));
    RemoteImages images;
    for (auto const& file : files) {
        auto const lowered = text::toLower(file.name);
        if (!lowered.ends_with(".bin"))
            continue;
        auto const hash = std::string_view(lowered).substr(0, lowered.size() - 4);
        if (isValidHash(hash))
            images.emplace(hash, file.size);
    }
    std::lock_guard const lock(m_mutex);
    for (auto const& [hash, size] : m_uploadedImages)
        images.insert_or_assign(hash, size);
    return images;
}

Result<std::set<std::string>> GoogleDrive::listImageHashes()
{
    std::set<std::string> hashes;
    for (auto& [hash, size] : TF_TRY(listImages()))
        hashes.insert(hash);
    return hashes;
}

Result<> GoogleDrive::uploadSnapshot(std::string_view deviceId, std::string_view bytes)
{
    auto const folders = TF_TRY(tree());
    return uploadFile(
        folders.devicesId, snapshotBaseName(deviceId) + ".json", bytes, "application/json; charset=utf-8");
}

Result<> GoogleDrive::uploadImage(std::string_view hash, std::string_view bytes)
{
    if (!isValidHash(hash))
        return fail("invalid SHA-256");
    auto const folders = TF_TRY(tree());
    TF_TRY(uploadFile(folders.imagesId, std::string(hash) + ".bin", bytes, "application/octet-stream"));
    std::lock_guard const lock(m_mutex);
    m_uploadedImages.insert_or_assign(std::string(hash), static_cast<std::int64_t>(bytes.size()));
    return {};
}

Result<std::optional<std::string>> GoogleDrive::downloadImage(std::string_view hash)
{
    if (!isValidHash(hash))
        return fail("invalid SHA-256");
    auto const folders = TF_TRY(tree());
    auto const found = TF_TRY(findFile(folders.imagesId, std::string(hash) + ".bin"));
    if (found.empty())
        return std::optional<std::string>();
    // A file longer than any photo is read one byte past the limit, which then fails its hash check.
    auto bytes = TF_TRY(downloadFile(std::string(DriveScheme) + found.front().id, MaxSyncedPhotoBytes + 1));
    return std::optional<std::string>(std::move(bytes));
}

Result<> GoogleDrive::deleteImage(std::string_view hash)
{
    // Other devices may still reference the file; the program never deletes photos on Google Drive.
    if (!isValidHash(hash))
        return fail("invalid SHA-256");
    return {};
}

} // namespace trovefold::cloud
