// workspace_registry.cpp: loading, changing and persisting the workspace registry, and the workspace folders.
#include "server/data/workspace_registry.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "server/core/files.h"
#include "server/core/ids.h"
#include "server/core/ordered_json_writer.h"
#include "server/core/text.h"
#include "server/core/values.h"

namespace trovefold::data {

namespace {

constexpr std::string_view RegistryFormat = "trovefold-workspaces";
constexpr std::string_view RegistryFileName = "workspaces.json";
constexpr std::string_view WorkspaceFileName = "workspace.json";
constexpr std::string_view SpacesFolderName = "spaces";

void writeWorkspaceMembers(json::OrderedWriter& writer, WorkspaceInfo const& workspace)
{
    writer.stringMember("id", workspace.id);
    writer.stringMember("name", workspace.name);
    writer.integerMember("createdAtMillis", workspace.createdAtMillis);
}

std::string workspaceFileText(WorkspaceInfo const& workspace)
{
    json::OrderedWriter writer;
    writeWorkspaceMembers(writer, workspace);
    return writer.take();
}

bool isIdCharacter(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-';
}

} // namespace

json::Value workspaceJSON(WorkspaceInfo const& workspace)
{
    json::Value value = json::Value::newObject();
    value.set("id", json::Value(workspace.id));
    value.set("name", json::Value(workspace.name));
    value.set("createdAtMillis", json::Value::integer(workspace.createdAtMillis));
    return value;
}

json::Value workspaceListJSON(WorkspaceList const& list)
{
    json::Array items;
    items.reserve(list.items.size());
    for (auto const& workspace : list.items)
        items.push_back(workspaceJSON(workspace));
    json::Value value = json::Value::newObject();
    value.set("active", workspaceJSON(list.active));
    value.set("items", json::Value(std::move(items)));
    return value;
}

bool isValidWorkspaceId(std::string_view id) noexcept
{
    if (id == DefaultWorkspaceId)
        return true;
    if (id.size() < 20 || id.size() > 80 || id.find("..") != std::string_view::npos)
        return false;
    return std::ranges::all_of(id, isIdCharacter);
}

Result<std::string> normalizeWorkspaceName(std::string_view name)
{
    auto const trimmed = text::trim(name);
    if (trimmed.empty())
        return fail(WorkspaceNameRequiredMessage);
    if (text::codePointCount(trimmed) > MaxWorkspaceNameLength)
        return fail(WorkspaceNameTooLongMessage);
    return std::string(trimmed);
}

WorkspaceRegistry::WorkspaceRegistry(std::filesystem::path root)
    : m_root(std::move(root))
    , m_path(m_root / RegistryFileName)
{
}

Result<std::unique_ptr<WorkspaceRegistry>> WorkspaceRegistry::open(std::filesystem::path const& dataRoot)
{
    std::error_code error;
    auto absoluteRoot = std::filesystem::absolute(dataRoot, error);
    if (error)
        return fail(Error::fromErrno("abs " + dataRoot.string(), error.value()));
    std::unique_ptr<WorkspaceRegistry> manager(new WorkspaceRegistry(absoluteRoot.lexically_normal()));
    TF_TRY(files::createDirectories(manager->m_root / SpacesFolderName, 0755));
    TF_TRY(manager->load());
    return manager;
}

Result<> WorkspaceRegistry::load()
{
    std::unique_lock const lock(m_mutex);
    auto text = files::readFile(m_path);
    if (!text) {
        if (!text.error().isOrWraps(ErrorKind::NotFound))
            return fail(text.error());
        m_registry.activeWorkspaceId = std::string(DefaultWorkspaceId);
        m_registry.workspaces
            = { WorkspaceInfo { std::string(DefaultWorkspaceId), std::string(DefaultWorkspaceName), nowMillis() } };
        return saveLocked();
    }
    auto document = json::parse(*text);
    if (!document)
        return fail(Error::wrap(RegistryUnreadableMessage, document.error()));
    auto const& format = document->get("format");
    auto const& version = document->get("formatVersion");
    auto const& list = document->get("workspaces");
    if (!format.isString() || format.text() != RegistryFormat || !version.isNumber() || int64Val(version) != 1
        || !list.isArray() || list.array().empty())
        return fail(RegistryInvalidMessage);

    Registry registry;
    registry.activeWorkspaceId = stringVal(document->get("activeWorkspaceId"));
    for (auto const& entry : list.array()) {
        WorkspaceInfo workspace;
        workspace.id = entry.get("id").isString() ? entry.get("id").text() : std::string_view();
        bool const repeated = std::ranges::any_of(
            registry.workspaces, [&workspace](WorkspaceInfo const& other) { return other.id == workspace.id; });
        if (!isValidWorkspaceId(workspace.id) || repeated)
            return fail(WorkspaceIdInvalidMessage);
        // Trimmed in memory only: the file is rewritten by the next change, not by reading it.
        workspace.name = TF_TRY(normalizeWorkspaceName(stringVal(entry.get("name"))));
        workspace.createdAtMillis = int64Val(entry.get("createdAtMillis"));
        registry.workspaces.push_back(std::move(workspace));
    }
    bool const activeListed = std::ranges::any_of(registry.workspaces,
        [&registry](WorkspaceInfo const& workspace) { return workspace.id == registry.activeWorkspaceId; });
    if (!activeListed)
        return fail(ActiveWorkspaceMissingMessage);
    m_registry = std::move(registry);
    return {};
}

Result<> WorkspaceRegistry::saveLocked()
{
    json::OrderedWriter writer;
    writer.stringMember("format", RegistryFormat);
    writer.integerMember("formatVersion", 1);
    writer.stringMember("activeWorkspaceId", m_registry.activeWorkspaceId);
    writer.beginArray("workspaces");
    for (WorkspaceInfo const& workspace : m_registry.workspaces) {
        writer.beginObjectElement();
        writeWorkspaceMembers(writer, workspace);
        writer.end();
    }
    return files::writeFileDurably(m_path, writer.take(), 0600);
}

WorkspaceInfo* WorkspaceRegistry::findLocked(std::string_view id)
{
    auto const found = std::ranges::find(m_registry.workspaces, id, &WorkspaceInfo::id);
    return found == m_registry.workspaces.end() ? nullptr : &*found;
}

Result<std::filesystem::path> WorkspaceRegistry::workspaceRoot(std::string_view id) const
{
    if (id == DefaultWorkspaceId)
        return m_root;
    if (!isValidWorkspaceId(id))
        return fail(WorkspaceIdInvalidMessage);
    return m_root / SpacesFolderName / id;
}

Result<std::filesystem::path> WorkspaceRegistry::activeRoot() const
{
    std::shared_lock const lock(m_mutex);
    return workspaceRoot(m_registry.activeWorkspaceId);
}

WorkspaceList WorkspaceRegistry::snapshot() const
{
    std::shared_lock const lock(m_mutex);
    WorkspaceList list;
    list.items = m_registry.workspaces;
    auto const active = std::ranges::find(list.items, m_registry.activeWorkspaceId, &WorkspaceInfo::id);
    if (active != list.items.end())
        list.active = *active;
    return list;
}

Result<WorkspaceInfo> WorkspaceRegistry::create(std::string_view name)
{
    WorkspaceInfo workspace;
    workspace.name = TF_TRY(normalizeWorkspaceName(name));
    workspace.id = newId();
    workspace.createdAtMillis = nowMillis();
    auto const folder = TF_TRY(workspaceRoot(workspace.id));
    TF_TRY(files::createDirectories(folder, 0755));

    // The folder and its description exist before the registry names them, so a listed workspace always has both.
    if (auto written = files::writeFileDurably(folder / WorkspaceFileName, workspaceFileText(workspace), 0600);
        !written) {
        std::error_code ignored;
        std::filesystem::remove(folder, ignored); // only succeeds while empty, which is what we want
        return fail(written.error());
    }
    Result<> saved;
    {
        std::unique_lock const lock(m_mutex);
        m_registry.workspaces.push_back(workspace);
        saved = saveLocked();
        if (!saved)
            m_registry.workspaces.pop_back();
    }
    if (!saved) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return fail(saved.error());
    }
    return workspace;
}

Result<WorkspaceInfo> WorkspaceRegistry::rename(std::string_view id, std::string_view name)
{
    auto const newName = TF_TRY(normalizeWorkspaceName(name));
    WorkspaceInfo renamed;
    {
        std::unique_lock const lock(m_mutex);
        auto* const workspace = findLocked(id);
        if (workspace == nullptr)
            return fail(WorkspaceNotFoundMessage);
        auto oldName = std::exchange(workspace->name, newName);
        if (auto saved = saveLocked(); !saved) {
            workspace->name = std::move(oldName);
            return fail(saved.error());
        }
        renamed = *workspace;
    }
    if (renamed.id != DefaultWorkspaceId) {
        // The registry is the authority; the per-folder copy only helps a person who finds the folder alone.
        if (auto folder = workspaceRoot(renamed.id); folder)
            static_cast<void>(files::writeFileDurably(*folder / WorkspaceFileName, workspaceFileText(renamed), 0600));
    }
    return renamed;
}

Result<> WorkspaceRegistry::activate(std::string_view id)
{
    std::unique_lock const lock(m_mutex);
    if (findLocked(id) == nullptr)
        return fail(WorkspaceNotFoundMessage);
    auto previous = std::exchange(m_registry.activeWorkspaceId, std::string(id));
    if (auto saved = saveLocked(); !saved) {
        m_registry.activeWorkspaceId = std::move(previous);
        return fail(saved.error());
    }
    return {};
}

Result<> WorkspaceRegistry::remove(std::string_view id)
{
    std::unique_lock const lock(m_mutex);
    // Checked under the registry lock, which a switch takes to change either: no delete can slip between them.
    if (id == m_registry.activeWorkspaceId || id == m_servedId)
        return fail(DeleteActiveWorkspaceMessage);
    if (m_registry.workspaces.size() < 2)
        return fail(LastWorkspaceMessage);
    if (findLocked(id) == nullptr)
        return fail(WorkspaceNotFoundMessage);
    auto const folder = TF_TRY(workspaceRoot(id));

    std::error_code error;
    if (id == DefaultWorkspaceId) {
        // The data folder doubles as the root of "default": only that workspace's own files may go.
        for (std::string_view const name : { "state.json", "credentials.json", "workspace-settings.json" }) {
            if (!std::filesystem::remove(folder / name, error) && error)
                return fail(Error::fromErrno("remove " + (folder / name).string(), error.value()));
        }
        if (std::filesystem::remove_all(folder / "images", error) == static_cast<std::uintmax_t>(-1) || error)
            return fail(Error::fromErrno("remove " + (folder / "images").string(), error.value()));
    } else if (std::filesystem::remove_all(folder, error) == static_cast<std::uintmax_t>(-1) || error) {
        return fail(Error::fromErrno("remove " + folder.string(), error.value()));
    }

    auto const previous = m_registry.workspaces;
    std::erase_if(m_registry.workspaces, [id](WorkspaceInfo const& workspace) { return workspace.id == id; });
    if (auto saved = saveLocked(); !saved) {
        m_registry.workspaces = previous;
        return fail(saved.error());
    }
    return {};
}

void WorkspaceRegistry::setServed(std::string_view id)
{
    std::unique_lock const lock(m_mutex);
    m_servedId = id;
}

} // namespace trovefold::data
