// workspace_registry.h: the registry of workspaces (separate inventories) in the data folder, and their folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json.h"
#include "server/core/result.h"

namespace trovefold::data {

inline constexpr std::string_view DefaultWorkspaceId = "default";
inline constexpr std::string_view DefaultWorkspaceName = "Основное";
inline constexpr std::size_t MaxWorkspaceNameLength = 40; ///< code points, not UTF-16 units

inline constexpr std::string_view WorkspaceNameRequiredMessage = "Введите название пространства";
inline constexpr std::string_view WorkspaceNameTooLongMessage
    = "Название пространства должно быть не длиннее 40 символов";
inline constexpr std::string_view RegistryUnreadableMessage = "не удалось прочитать реестр пространств: %w";
inline constexpr std::string_view RegistryInvalidMessage = "некорректный реестр пространств";
inline constexpr std::string_view WorkspaceIdInvalidMessage = "некорректный идентификатор пространства";
inline constexpr std::string_view ActiveWorkspaceMissingMessage = "активное пространство не найдено";
inline constexpr std::string_view WorkspaceNotFoundMessage = "пространство не найдено";
inline constexpr std::string_view DeleteActiveWorkspaceMessage = "нельзя удалить активное пространство";
inline constexpr std::string_view WorkspacesUnavailableMessage = "пространства не настроены";
inline constexpr std::string_view LastWorkspaceMessage = "должно остаться хотя бы одно пространство";

/// One entry of the registry; the fields carry the JSON keys of the same names.
struct WorkspaceInfo {
    std::string id;
    std::string name;
    std::int64_t createdAtMillis = 0;

    friend bool operator==(WorkspaceInfo const&, WorkspaceInfo const&) = default;
};

/// {"id", "name", "createdAtMillis"} as the API answers it.
[[nodiscard]] json::Value workspaceJSON(WorkspaceInfo const& workspace);

/// The active workspace (all fields empty when the active id is somehow not listed) and every workspace in
/// registry order.
struct WorkspaceList {
    WorkspaceInfo active;
    std::vector<WorkspaceInfo> items;
};

/// {"active": …, "items": […]}, the form of the API and of the status report.
[[nodiscard]] json::Value workspaceListJSON(WorkspaceList const& list);

/// True for "default" and for 20 to 80 bytes of ASCII letters, digits, '.', '_' and '-' without "..". Only such
/// ids ever become folder names, so no id can point outside the "spaces" folder.
[[nodiscard]] bool isValidWorkspaceId(std::string_view id) noexcept;

/// The trimmed name; fails with WorkspaceNameRequiredMessage when empty and WorkspaceNameTooLongMessage beyond
/// 40 code points.
[[nodiscard]] Result<std::string> normalizeWorkspaceName(std::string_view name);

/// The registry "workspaces.json" in the data folder. "default" lives in the data folder itself, every other
/// workspace in "spaces/<id>" with its own "workspace.json". Every change is written durably before it is
/// reported; a failed write undoes it in memory. Thread-safe.
class WorkspaceRegistry {
public:
    WorkspaceRegistry(WorkspaceRegistry const&) = delete;
    WorkspaceRegistry& operator=(WorkspaceRegistry const&) = delete;

    /// Makes `dataRoot` absolute, creates its "spaces" folder and loads the registry, writing a fresh one (only
    /// "default", named "Основное", active) when there is none. Fails with the read error, with
    /// RegistryUnreadableMessage for bad JSON, RegistryInvalidMessage, WorkspaceIdInvalidMessage, a name error
    /// or ActiveWorkspaceMissingMessage.
    [[nodiscard]] static Result<std::unique_ptr<WorkspaceRegistry>> open(std::filesystem::path const& dataRoot);

    /// The data folder.
    [[nodiscard]] std::filesystem::path const& root() const noexcept { return m_root; }
    /// The folder of workspace `id` (listed or not); fails with WorkspaceIdInvalidMessage for an invalid id.
    [[nodiscard]] Result<std::filesystem::path> workspaceRoot(std::string_view id) const;
    /// The folder of the active workspace.
    [[nodiscard]] Result<std::filesystem::path> activeRoot() const;
    /// The active workspace and a copy of the list.
    [[nodiscard]] WorkspaceList snapshot() const;

    /// Creates the folder and "workspace.json" of a new, inactive workspace and lists it. Fails with a name
    /// error or a file error; nothing is left behind on failure.
    [[nodiscard]] Result<WorkspaceInfo> create(std::string_view name);
    /// Renames a workspace; fails with a name error, WorkspaceNotFoundMessage or the registry's write error.
    [[nodiscard]] Result<WorkspaceInfo> rename(std::string_view id, std::string_view name);
    /// Makes `id` the active workspace in the registry (the application switches separately). Fails with
    /// WorkspaceNotFoundMessage or the write error, leaving the previous one active.
    [[nodiscard]] Result<> activate(std::string_view id);
    /// Deletes an inactive workspace with its files. For "default" only its data files and photos go; the data
    /// folder, its "logs", the registry and the preferences stay. The served workspace (setServed) counts as
    /// active. Fails with DeleteActiveWorkspaceMessage,
    /// LastWorkspaceMessage, WorkspaceNotFoundMessage or a file error.
    [[nodiscard]] Result<> remove(std::string_view id);
    /// Records the workspace whose files the application has open. remove() refuses it like the active one:
    /// while a switch is under way (or after one that failed) the active and the served workspace differ.
    void setServed(std::string_view id);

private:
    struct Registry {
        std::string activeWorkspaceId;
        std::vector<WorkspaceInfo> workspaces;
    };

    explicit WorkspaceRegistry(std::filesystem::path root);

    [[nodiscard]] Result<> load();
    [[nodiscard]] Result<> saveLocked();
    [[nodiscard]] WorkspaceInfo* findLocked(std::string_view id);

    mutable std::shared_mutex m_mutex; // guards m_registry and the registry file
    std::filesystem::path const m_root;
    std::filesystem::path const m_path;
    Registry m_registry;
    std::string m_servedId; // guarded by m_mutex; empty when no application serves a workspace
};

} // namespace trovefold::data
