// ui_preferences.h: the interface preferences shared by all workspaces, kept in ui-preferences.json.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "server/core/json.h"
#include "server/core/result.h"

namespace trovefold::server {

/// The preferences file, in the data folder beside the workspace registry.
inline constexpr std::string_view PreferencesFileName = "ui-preferences.json";

/// The user's interface choices. Every field always holds an allowed value once loaded.
struct UIPreferences {
    std::string language;          ///< empty (not chosen yet), "de", "en", "es", "fr", "it", "ru", "pt-BR"
    std::string sortMode = "name"; ///< "name", "created", "updated"
    bool sortAscending = true;     ///< always false with "updated"
    bool favoritesFirst = true;
    std::string photoQuality = "standard"; ///< "high", "standard", "economy"
    bool autoSyncEnabled = true;
    std::string theme = "light";   ///< "light", "dark"
    std::string labelPaper = "a4"; ///< "a4", "letter": the paper of the last QR label sheet

    friend bool operator==(UIPreferences const&, UIPreferences const&) = default;
};

/// The preferences as an API answer object (the eight keys).
[[nodiscard]] json::Value preferencesJSON(UIPreferences const& preferences);

/// The file text: the eight keys in fixed order, two-blank indentation, no trailing line feed.
[[nodiscard]] std::string serializePreferences(UIPreferences const& preferences);

/// Reads the file text. Missing keys keep their defaults; text that is not a JSON object or holds a value of the
/// wrong type gives all defaults; values out of range fall back field by field.
[[nodiscard]] UIPreferences parsePreferences(std::string_view text);

/// Loads and saves ui-preferences.json. Every save is one read-modify-write under the store's mutex, so
/// concurrent requests never interleave their writes.
class UIPreferenceStore {
public:
    explicit UIPreferenceStore(std::filesystem::path path) : m_path(std::move(path)) { }

    /// The current preferences, read from the file at every call. Never fails: defaults stand in.
    [[nodiscard]] UIPreferences load() const;

    /// Fails (Plain) with "Unsupported interface language" unless one of the seven languages (empty refused).
    [[nodiscard]] Result<> saveLanguage(std::string_view language);
    /// Fails with "Unsupported sort mode"; "updated" always stores ascending false.
    [[nodiscard]] Result<> saveSortSettings(std::string_view mode, bool ascending, bool favoritesFirst);
    /// Fails with "Unsupported photo quality".
    [[nodiscard]] Result<> savePhotoQuality(std::string_view quality);
    /// Fails only when the file cannot be written.
    [[nodiscard]] Result<> saveAutoSyncEnabled(bool enabled);
    /// Fails with "Unsupported interface theme".
    [[nodiscard]] Result<> saveTheme(std::string_view theme);
    /// Fails with "Unsupported label paper".
    [[nodiscard]] Result<> saveLabelPaper(std::string_view paper);

    [[nodiscard]] std::filesystem::path const& path() const noexcept { return m_path; }

private:
    /// Reads the file, lets `change` edit what it holds and writes the result, all under the mutex.
    [[nodiscard]] Result<> update(std::function<void(UIPreferences&)> const& change);
    [[nodiscard]] Result<> saveLocked(UIPreferences const& preferences) const;

    std::filesystem::path m_path;
    std::mutex m_mutex; // serialises the read-modify-write of every save
};

} // namespace trovefold::server
