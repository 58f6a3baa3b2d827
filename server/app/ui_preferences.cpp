// ui_preferences.cpp: loading with field-by-field defaults and serialised, durable saves.
#include "server/app/ui_preferences.h"

#include <algorithm>
#include <array>
#include <optional>

#include "server/core/files.h"
#include "server/core/ordered_json_writer.h"

namespace trovefold::server {

namespace {

constexpr std::array<std::string_view, 7> Languages = { "de", "en", "es", "fr", "it", "ru", "pt-BR" };
constexpr std::array<std::string_view, 3> SortModes = { "name", "created", "updated" };
constexpr std::array<std::string_view, 3> PhotoQualities = { "high", "standard", "economy" };
constexpr std::array<std::string_view, 2> Themes = { "light", "dark" };
constexpr std::array<std::string_view, 2> LabelPapers = { "a4", "letter" };

template <std::size_t N> bool isOneOf(std::string_view value, std::array<std::string_view, N> const& allowed)
{
    return std::ranges::find(allowed, value) != allowed.end();
}

/// Copies a present, non-null member into `field`; false when it has the wrong type.
bool readText(json::Value const& object, std::string_view key, std::string& field)
{
    auto const* value = object.find(key);
    if (value == nullptr || value->isNull())
        return true;
    if (!value->isString())
        return false;
    field = value->text();
    return true;
}

bool readFlag(json::Value const& object, std::string_view key, bool& field)
{
    auto const* value = object.find(key);
    if (value == nullptr || value->isNull())
        return true;
    if (!value->isBool())
        return false;
    field = value->boolean();
    return true;
}

void normalise(UIPreferences& preferences)
{
    if (!preferences.language.empty() && !isOneOf(preferences.language, Languages))
        preferences.language.clear();
    if (!isOneOf(preferences.sortMode, SortModes))
        preferences.sortMode = "name";
    if (preferences.sortMode == "updated")
        preferences.sortAscending = false;
    if (!isOneOf(preferences.photoQuality, PhotoQualities))
        preferences.photoQuality = "standard";
    if (!isOneOf(preferences.theme, Themes))
        preferences.theme = "light";
    if (!isOneOf(preferences.labelPaper, LabelPapers))
        preferences.labelPaper = "a4";
}

} // namespace

json::Value preferencesJSON(UIPreferences const& preferences)
{
    json::Value object = json::Value::newObject();
    object.set("language", json::Value(preferences.language));
    object.set("sortMode", json::Value(preferences.sortMode));
    object.set("sortAscending", json::Value(preferences.sortAscending));
    object.set("favoritesFirst", json::Value(preferences.favoritesFirst));
    object.set("photoQuality", json::Value(preferences.photoQuality));
    object.set("autoSyncEnabled", json::Value(preferences.autoSyncEnabled));
    object.set("theme", json::Value(preferences.theme));
    object.set("labelPaper", json::Value(preferences.labelPaper));
    return object;
}

std::string serializePreferences(UIPreferences const& preferences)
{
    json::OrderedWriter writer;
    writer.stringMember("language", preferences.language);
    writer.stringMember("sortMode", preferences.sortMode);
    writer.boolMember("sortAscending", preferences.sortAscending);
    writer.boolMember("favoritesFirst", preferences.favoritesFirst);
    writer.stringMember("photoQuality", preferences.photoQuality);
    writer.boolMember("autoSyncEnabled", preferences.autoSyncEnabled);
    writer.stringMember("theme", preferences.theme);
    writer.stringMember("labelPaper", preferences.labelPaper);
    return writer.take();
}

UIPreferences parsePreferences(std::string_view text)
{
    UIPreferences defaults;
    auto parsed = json::parse(text);
    if (!parsed || !parsed->isObject())
        return defaults;
    UIPreferences preferences;
    bool const typesMatch = readText(*parsed, "language", preferences.language)
        && readText(*parsed, "sortMode", preferences.sortMode)
        && readFlag(*parsed, "sortAscending", preferences.sortAscending)
        && readFlag(*parsed, "favoritesFirst", preferences.favoritesFirst)
        && readText(*parsed, "photoQuality", preferences.photoQuality)
        && readFlag(*parsed, "autoSyncEnabled", preferences.autoSyncEnabled)
        && readText(*parsed, "theme", preferences.theme) && readText(*parsed, "labelPaper", preferences.labelPaper);
    // One value of the wrong type discards the whole file, not just that field.
    if (!typesMatch)
        return defaults;
    normalise(preferences);
    return preferences;
}

UIPreferences UIPreferenceStore::load() const
{
    auto text = files::readFile(m_path);
    if (!text)
        return UIPreferences();
    return parsePreferences(*text);
}

Result<> UIPreferenceStore::saveLocked(UIPreferences const& preferences) const
{
    TF_TRY(files::createDirectories(m_path.parent_path()));
    // Renaming over the old file keeps it intact until the new one is complete: a crash in between never
    // leaves the user without preferences.
    return files::writeFileDurably(m_path, serializePreferences(preferences), 0600);
}

Result<> UIPreferenceStore::update(std::function<void(UIPreferences&)> const& change)
{
    std::lock_guard lock(m_mutex);
    auto preferences = load();
    change(preferences);
    return saveLocked(preferences);
}

Result<> UIPreferenceStore::saveLanguage(std::string_view language)
{
    if (!isOneOf(language, Languages))
        return fail("Unsupported interface language");
    return update([&](UIPreferences& preferences) { preferences.language = language; });
}

Result<> UIPreferenceStore::saveSortSettings(std::string_view mode, bool ascending, bool favoritesFirst)
{
    if (!isOneOf(mode, SortModes))
        return fail("Unsupported sort mode");
    return update([&](UIPreferences& preferences) {
        preferences.sortMode = mode;
        preferences.sortAscending = mode == "updated" ? false : ascending;
        preferences.favoritesFirst = favoritesFirst;
    });
}

Result<> UIPreferenceStore::savePhotoQuality(std::string_view quality)
{
    if (!isOneOf(quality, PhotoQualities))
        return fail("Unsupported photo quality");
    return update([&](UIPreferences& preferences) { preferences.photoQuality = quality; });
}

Result<> UIPreferenceStore::saveAutoSyncEnabled(bool enabled)
{
    return update([&](UIPreferences& preferences) { preferences.autoSyncEnabled = enabled; });
}

Result<> UIPreferenceStore::saveTheme(std::string_view theme)
{
    if (!isOneOf(theme, Themes))
        return fail("Unsupported interface theme");
    return update([&](UIPreferences& preferences) { preferences.theme = theme; });
}

Result<> UIPreferenceStore::saveLabelPaper(std::string_view paper)
{
    if (!isOneOf(paper, LabelPapers))
        return fail("Unsupported label paper");
    return update([&](UIPreferences& preferences) { preferences.labelPaper = paper; });
}

} // namespace trovefold::server
