// ui_preferences_test.cpp: loading with field-by-field defaults, the file format and the save rules.
#include "server/app/ui_preferences.h"

#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/json.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::server {
namespace {

using testing::FailsWithText;
using testing::IsOk;
using testing::readTextFile;
using testing::TempDir;
using testing::writeTextFile;

UIPreferences withChanges(auto change)
{
    UIPreferences preferences;
    change(preferences);
    return preferences;
}

TEST(UIPreferencesTest, LoadingFallsBackFieldByField)
{
    struct Case {
        char const* file;
        UIPreferences expected;
    };
    Case const cases[] = {
        { R"({"sortMode": "updated", "sortAscending": true})", withChanges([](auto& p) {
             p.sortMode = "updated";
             p.sortAscending = false;
         }) },
        { R"({"theme": "Dark"})", UIPreferences() },
        { R"({"theme": "dark", "language": "pt-BR"})", withChanges([](auto& p) {
             p.theme = "dark";
             p.language = "pt-BR";
         }) },
        { R"({"language": "zz", "photoQuality": "economy"})",
            withChanges([](auto& p) { p.photoQuality = "economy"; }) },
        { R"({"language": "RU"})", UIPreferences() },
        { R"({"sortMode": "size", "favoritesFirst": false})", withChanges([](auto& p) { p.favoritesFirst = false; }) },
        { R"({"photoQuality": "ultra", "autoSyncEnabled": false})",
            withChanges([](auto& p) { p.autoSyncEnabled = false; }) },
        { R"({"sortMode": "created", "sortAscending": false, "unknown": [1, 2]})", withChanges([](auto& p) {
             p.sortMode = "created";
             p.sortAscending = false;
         }) },
        { R"({"theme": null, "language": "de"})", withChanges([](auto& p) { p.language = "de"; }) },
        // One value of the wrong type throws away the whole file, not just that field.
        { R"({"sortAscending": "yes", "theme": "dark"})", UIPreferences() },
        { R"({"theme": "dark", "autoSyncEnabled": 0})", UIPreferences() },
        { R"({"language": 7})", UIPreferences() },
        { R"(["theme", "dark"])", UIPreferences() },
        { R"({"theme": "dark")", UIPreferences() },
        { "", UIPreferences() },
    };
    for (auto const& [file, expected] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(parsePreferences(file), expected);
    }
}

TEST(UIPreferencesTest, MissingFileGivesTheDefaults)
{
    TempDir dir;
    UIPreferenceStore store(dir / "ui-preferences.json");
    auto const loaded = store.load();
    EXPECT_EQ(loaded.language, "");
    EXPECT_EQ(loaded.sortMode, "name");
    EXPECT_TRUE(loaded.sortAscending);
    EXPECT_TRUE(loaded.favoritesFirst);
    EXPECT_EQ(loaded.photoQuality, "standard");
    EXPECT_TRUE(loaded.autoSyncEnabled);
    EXPECT_EQ(loaded.theme, "light");
}

TEST(UIPreferencesTest, FileHoldsEightKeysInFixedOrderWithoutTrailingNewline)
{
    TempDir dir;
    auto const path = dir / "nested" / "ui-preferences.json";
    UIPreferenceStore store(path);
    ASSERT_THAT(store.saveTheme("dark"), IsOk());
    EXPECT_EQ(readTextFile(path),
        "{\n"
        "  \"language\": \"\",\n"
        "  \"sortMode\": \"name\",\n"
        "  \"sortAscending\": true,\n"
        "  \"favoritesFirst\": true,\n"
        "  \"photoQuality\": \"standard\",\n"
        "  \"autoSyncEnabled\": true,\n"
        "  \"theme\": \"dark\",\n"
        "  \"labelPaper\": \"a4\"\n"
        "}");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(testing::temporariesOf(dir / "nested" / "ui-preferences.json").empty());
}

TEST(UIPreferencesTest, EachSaveChangesOnlyItsOwnFields)
{
    TempDir dir;
    UIPreferenceStore store(dir / "ui-preferences.json");
    ASSERT_THAT(store.saveLanguage("fr"), IsOk());
    ASSERT_THAT(store.saveSortSettings("updated", true, false), IsOk());
    ASSERT_THAT(store.savePhotoQuality("economy"), IsOk());
    ASSERT_THAT(store.saveAutoSyncEnabled(false), IsOk());
    ASSERT_THAT(store.saveTheme("dark"), IsOk());
    UIPreferences expected;
    expected.language = "fr";
    expected.sortMode = "updated";
    expected.sortAscending = false; // "updated" always sorts newest first
    expected.favoritesFirst = false;
    expected.photoQuality = "economy";
    expected.autoSyncEnabled = false;
    expected.theme = "dark";
    EXPECT_EQ(store.load(), expected);

    ASSERT_THAT(store.saveSortSettings("created", true, true), IsOk());
    expected.sortMode = "created";
    expected.sortAscending = true;
    expected.favoritesFirst = true;
    EXPECT_EQ(store.load(), expected);
}

TEST(UIPreferencesTest, RefusedValuesLeaveTheFileUntouched)
{
    TempDir dir;
    auto const path = dir / "ui-preferences.json";
    UIPreferenceStore store(path);
    ASSERT_THAT(store.saveTheme("dark"), IsOk());
    auto const before = readTextFile(path);

    EXPECT_THAT(store.saveLanguage(""), FailsWithText("Unsupported interface language"));
    EXPECT_THAT(store.saveLanguage("pt-br"), FailsWithText("Unsupported interface language"));
    EXPECT_THAT(store.saveSortSettings("size", true, true), FailsWithText("Unsupported sort mode"));
    EXPECT_THAT(store.savePhotoQuality("Standard"), FailsWithText("Unsupported photo quality"));
    EXPECT_THAT(store.saveTheme("blue"), FailsWithText("Unsupported interface theme"));
    EXPECT_EQ(readTextFile(path), before);
}

TEST(UIPreferencesTest, ADamagedFileIsReplacedByTheNextSave)
{
    TempDir dir;
    auto const path = dir / "ui-preferences.json";
    writeTextFile(path, R"({"theme": "dark", "sortAscending": "yes"})");
    UIPreferenceStore store(path);
    ASSERT_THAT(store.saveLanguage("ru"), IsOk());
    UIPreferences expected;
    expected.language = "ru";
    EXPECT_EQ(store.load(), expected);
}

TEST(UIPreferencesTest, ConcurrentSavesKeepEveryChange)
{
    TempDir dir;
    UIPreferenceStore store(dir / "ui-preferences.json");
    // Without the store's lock two read-modify-writes interleave and one change is lost.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::jthread> threads;
        threads.emplace_back([&] { EXPECT_THAT(store.saveTheme(round % 2 == 0 ? "dark" : "light"), IsOk()); });
        threads.emplace_back([&] { EXPECT_THAT(store.saveLanguage(round % 2 == 0 ? "de" : "it"), IsOk()); });
        threads.emplace_back([&] { EXPECT_THAT(store.savePhotoQuality(round % 2 == 0 ? "high" : "economy"), IsOk()); });
        threads.clear();
        auto const loaded = store.load();
        EXPECT_EQ(loaded.theme, round % 2 == 0 ? "dark" : "light");
        EXPECT_EQ(loaded.language, round % 2 == 0 ? "de" : "it");
        EXPECT_EQ(loaded.photoQuality, round % 2 == 0 ? "high" : "economy");
    }
}

TEST(UIPreferencesTest, AnswerObjectCarriesTheEightKeys)
{
    auto const object = preferencesJSON(UIPreferences());
    EXPECT_EQ(json::toCompact(object),
        R"({"autoSyncEnabled":true,"favoritesFirst":true,"labelPaper":"a4","language":"","photoQuality":"standard",)"
        R"("sortAscending":true,"sortMode":"name","theme":"light"})");
}

} // namespace
} // namespace trovefold::server
