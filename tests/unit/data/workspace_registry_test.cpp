// workspace_registry_test.cpp: the workspace registry: loading and its refusals, names and ids, folders, deletion
// rules and rollback of failed writes.
#include "server/data/workspace_registry.h"

#include <sys/stat.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/json.h"
#include "server/core/values.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"

namespace trovefold::data {
namespace {

namespace fs = std::filesystem;
using testing::FailsWithText;
using testing::IsOk;
using testing::readTextFile;
using testing::TempDir;
using testing::writeTextFile;

constexpr char const* SecondId = "0123456789abcdef-0123";

class WorkspacesTest : public ::testing::Test {
protected:
    std::unique_ptr<WorkspaceRegistry> open()
    {
        auto manager = WorkspaceRegistry::open(m_dir.path());
        EXPECT_THAT(manager, IsOk());
        return manager ? std::move(*manager) : nullptr;
    }

    /// A manager with "default" and one more workspace, the given one active.
    std::unique_ptr<WorkspaceRegistry> openWithTwo(WorkspaceInfo& second, bool activateSecond)
    {
        auto manager = open();
        auto created = manager->create("Дача");
        EXPECT_THAT(created, IsOk());
        second = *created;
        if (activateSecond) {
            EXPECT_THAT(manager->activate(second.id), IsOk());
        }
        return manager;
    }

    TempDir m_dir;
};

unsigned fileMode(fs::path const& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777U;
}

TEST_F(WorkspacesTest, FirstStartWritesRegistryWithDefaultActive)
{
    auto manager = open();
    ASSERT_TRUE(manager);
    auto const list = manager->snapshot();
    ASSERT_EQ(list.items.size(), 1U);
    EXPECT_EQ(list.active, list.items[0]);
    EXPECT_EQ(list.active.id, "default");
    EXPECT_EQ(list.active.name, "Основное");
    EXPECT_GT(list.active.createdAtMillis, 0);
    EXPECT_EQ(*manager->activeRoot(), m_dir.path());
    EXPECT_TRUE(fs::is_directory(m_dir / "spaces"));

    auto const text = readTextFile(m_dir / "workspaces.json");
    EXPECT_EQ(fileMode(m_dir / "workspaces.json"), 0600U);
    // The documented key order, two-blank indent and no final line feed.
    std::string const expected = "{\n"
                                 "  \"format\": \"trovefold-workspaces\",\n"
                                 "  \"formatVersion\": 1,\n"
                                 "  \"activeWorkspaceId\": \"default\",\n"
                                 "  \"workspaces\": [\n"
                                 "    {\n"
                                 "      \"id\": \"default\",\n"
                                 "      \"name\": \"Основное\",\n"
                                 "      \"createdAtMillis\": "
        + std::to_string(list.active.createdAtMillis)
        + "\n"
          "    }\n"
          "  ]\n"
          "}";
    EXPECT_EQ(text, expected);
}

TEST_F(WorkspacesTest, RegistryLoadingRefusals)
{
    auto registry = [](std::string_view version, std::string_view active, std::string_view list) {
        return std::string(R"({"format": "trovefold-workspaces", "formatVersion": )") + std::string(version)
            + R"(, "activeWorkspaceId": ")" + std::string(active) + R"(", "workspaces": )" + std::string(list) + "}";
    };
    std::string const defaultEntry = R"({"id": "default", "name": "Основное", "createdAtMillis": 1})";
    struct Case {
        char const* what;
        std::string file;
        std::string message;
    };
    Case const cases[] = {
        { "version 2", registry("2", "default", "[" + defaultEntry + "]"), "некорректный реестр пространств" },
        { "version as text", registry("\"1\"", "default", "[" + defaultEntry + "]"),
            "некорректный реестр пространств" },
        { "empty list", registry("1", "default", "[]"), "некорректный реестр пространств" },
        { "list is no array", registry("1", "default", "{}"), "некорректный реестр пространств" },
        { "other format",
            R"({"format": "x", "formatVersion": 1, "activeWorkspaceId": "default", "workspaces": [)" + defaultEntry
                + "]}",
            "некорректный реестр пространств" },
        { "blank name", registry("1", "default", R"([{"id": "default", "name": "  ", "createdAtMillis": 1}])"),
            "Введите название пространства" },
        { "repeated id", registry("1", "default", "[" + defaultEntry + "," + defaultEntry + "]"),
            "некорректный идентификатор пространства" },
        { "id leaving the folder",
            registry("1", "default", "[" + defaultEntry + R"(, {"id": "../../../../etc/passwd-xx", "name": "x"}])"),
            "некорректный идентификатор пространства" },
        { "missing id", registry("1", "default", R"([{"name": "x"}])"), "некорректный идентификатор пространства" },
        { "unknown active id", registry("1", std::string(SecondId), "[" + defaultEntry + "]"),
            "активное пространство не найдено" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        writeTextFile(m_dir / "workspaces.json", c.file);
        EXPECT_THAT(WorkspaceRegistry::open(m_dir.path()), FailsWithText(c.message));
        // A refused registry is never replaced by a fresh one.
        EXPECT_EQ(readTextFile(m_dir / "workspaces.json"), c.file);
    }

    writeTextFile(m_dir / "workspaces.json", "{not json");
    auto broken = WorkspaceRegistry::open(m_dir.path());
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().starts_with("не удалось прочитать реестр пространств: "))
        << broken.error().text();
    EXPECT_GT(broken.error().text().size(), std::string_view("не удалось прочитать реестр пространств: ").size());
}

TEST_F(WorkspacesTest, LoadingTrimsNamesInMemoryOnly)
{
    std::string const file = R"({"format": "trovefold-workspaces", "formatVersion": 1, "activeWorkspaceId": ")"
        + std::string(SecondId) + R"(", "workspaces": [{"id": "default", "name": " Дом ", "createdAtMillis": 5}, )"
        + R"({"id": ")" + SecondId + R"(", "name": "Офис", "createdAtMillis": 6, "extra": true}]})";
    writeTextFile(m_dir / "workspaces.json", file);
    auto manager = open();
    ASSERT_TRUE(manager);
    auto const list = manager->snapshot();
    ASSERT_EQ(list.items.size(), 2U);
    EXPECT_EQ(list.items[0], (WorkspaceInfo { "default", "Дом", 5 }));
    EXPECT_EQ(list.active, (WorkspaceInfo { SecondId, "Офис", 6 }));
    EXPECT_EQ(*manager->activeRoot(), m_dir / "spaces" / SecondId);
    EXPECT_EQ(readTextFile(m_dir / "workspaces.json"), file);
}

TEST(WorkspaceRulesTest, IdValidity)
{
    struct Case {
        std::string id;
        bool valid;
    };
    Case const cases[] = {
        { "default", true },
        { std::string(19, 'a'), false },
        { std::string(20, 'a'), true },
        { std::string(80, 'a'), true },
        { std::string(81, 'a'), false },
        { "abcdefghij/klmnopqrstu", false },
        { "abcdefghij..klmnopqrst", false },
        { "abc.def_ghi-JKL.0123456", true },
        { "abcdefghij klmnopqrstu", false },
        { "abcdefghijklmnopqrstü", false },
        { "", false },
        { "Default", false },
        { "e3b0c442-98fc-4c14-9afb-f4c8996fb924", true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(isValidWorkspaceId(c.id), c.valid) << c.id;
}

TEST(WorkspaceRulesTest, NamesAreTrimmedAndCountedInCodePoints)
{
    std::string fortyEmoji;
    for (int i = 0; i < 40; ++i)
        fortyEmoji += "😀"; // two UTF-16 units each, one code point
    EXPECT_EQ(*normalizeWorkspaceName(fortyEmoji), fortyEmoji);
    EXPECT_EQ(*normalizeWorkspaceName("  " + std::string(40, 'a') + "\t"), std::string(40, 'a'));
    EXPECT_THAT(normalizeWorkspaceName(std::string(41, 'a')),
        FailsWithText("Название пространства должно быть не длиннее 40 символов"));
    EXPECT_THAT(normalizeWorkspaceName(fortyEmoji + "😀"),
        FailsWithText("Название пространства должно быть не длиннее 40 символов"));
    EXPECT_THAT(normalizeWorkspaceName(" \n "), FailsWithText("Введите название пространства"));
}

TEST_F(WorkspacesTest, CreateMakesAFolderAndPersistsButDoesNotActivate)
{
    auto manager = open();
    ASSERT_TRUE(manager);
    auto created = manager->create("  Гараж ");
    ASSERT_THAT(created, IsOk());
    EXPECT_EQ(created->name, "Гараж");
    EXPECT_TRUE(isValidWorkspaceId(created->id));
    EXPECT_EQ(created->id.size(), 36U);
    EXPECT_EQ(manager->snapshot().active.id, "default");

    auto const folder = m_dir / "spaces" / created->id;
    EXPECT_EQ(*manager->workspaceRoot(created->id), folder);
    EXPECT_EQ(fileMode(folder), 0755U);
    EXPECT_EQ(fileMode(folder / "workspace.json"), 0600U);
    auto const description = json::parse(readTextFile(folder / "workspace.json"));
    ASSERT_THAT(description, IsOk());
    EXPECT_EQ(stringVal(description->get("id")), created->id);
    EXPECT_EQ(stringVal(description->get("name")), "Гараж");
    EXPECT_EQ(int64Val(description->get("createdAtMillis")), created->createdAtMillis);

    EXPECT_THAT(manager->create(""), FailsWithText("Введите название пространства"));
    manager.reset();
    auto reopened = open();
    ASSERT_TRUE(reopened);
    auto const list = reopened->snapshot();
    ASSERT_EQ(list.items.size(), 2U);
    EXPECT_EQ(list.items[1], *created);
    EXPECT_EQ(list.active.id, "default");
}

TEST_F(WorkspacesTest, RenameRewritesOnlyNonDefaultDescriptions)
{
    WorkspaceInfo second;
    auto manager = openWithTwo(second, false);
    ASSERT_TRUE(manager);

    auto renamed = manager->rename("default", " Квартира ");
    ASSERT_THAT(renamed, IsOk());
    EXPECT_EQ(renamed->name, "Квартира");
    EXPECT_FALSE(fs::exists(m_dir / "workspace.json"));

    ASSERT_THAT(manager->rename(second.id, "Склад"), IsOk());
    auto const description = json::parse(readTextFile(m_dir / "spaces" / second.id / "workspace.json"));
    ASSERT_THAT(description, IsOk());
    EXPECT_EQ(stringVal(description->get("name")), "Склад");

    EXPECT_THAT(manager->rename(std::string(30, 'x'), "Склад"), FailsWithText("пространство не найдено"));
    EXPECT_THAT(manager->rename(second.id, std::string(41, 'b')),
        FailsWithText("Название пространства должно быть не длиннее 40 символов"));

    manager.reset();
    auto const list = open()->snapshot();
    EXPECT_EQ(list.items[0].name, "Квартира");
    EXPECT_EQ(list.items[1].name, "Склад");
}

TEST_F(WorkspacesTest, ActivatePersistsAndRefusesUnknownIds)
{
    WorkspaceInfo second;
    auto manager = openWithTwo(second, true);
    ASSERT_TRUE(manager);
    EXPECT_EQ(*manager->activeRoot(), m_dir / "spaces" / second.id);
    EXPECT_THAT(manager->activate("nope"), FailsWithText("пространство не найдено"));
    EXPECT_EQ(manager->snapshot().active.id, second.id);
    manager.reset();
    EXPECT_EQ(open()->snapshot().active, second);
}

TEST_F(WorkspacesTest, DeleteRules)
{
    auto single = open();
    ASSERT_TRUE(single);
    // The "last one" check comes before the lookup, so an unknown id gets the same answer.
    EXPECT_THAT(single->remove(std::string(30, 'x')), FailsWithText("должно остаться хотя бы одно пространство"));
    EXPECT_THAT(single->remove("default"), FailsWithText("нельзя удалить активное пространство"));
    single.reset();

    WorkspaceInfo second;
    auto manager = openWithTwo(second, false);
    ASSERT_TRUE(manager);
    auto third = manager->create("Третье");
    ASSERT_THAT(third, IsOk());
    EXPECT_THAT(manager->remove("default"), FailsWithText("нельзя удалить активное пространство"));
    EXPECT_THAT(manager->remove(std::string(30, 'x')), FailsWithText("пространство не найдено"));
    EXPECT_EQ(manager->snapshot().items.size(), 3U);

    writeTextFile(m_dir / "spaces" / second.id / "state.json", "{}");
    writeTextFile(m_dir / "spaces" / second.id / "images" / "a.jpg", "x");
    ASSERT_THAT(manager->remove(second.id), IsOk());
    EXPECT_FALSE(fs::exists(m_dir / "spaces" / second.id));
    EXPECT_TRUE(fs::exists(m_dir / "spaces" / third->id));
    manager.reset();
    auto const list = open()->snapshot();
    ASSERT_EQ(list.items.size(), 2U);
    EXPECT_EQ(list.items[1], *third);
}

TEST_F(WorkspacesTest, TheServedWorkspaceCannotBeDeletedWhileAnotherIsActive)
{
    // A switch activates its target before it opens it; until it is served (or after it failed and the way
    // back failed too) the application still has the old workspace's files open.
    WorkspaceInfo second;
    auto manager = openWithTwo(second, false);
    ASSERT_TRUE(manager);
    writeTextFile(m_dir / "state.json", "{}");
    manager->setServed("default");
    ASSERT_THAT(manager->activate(second.id), IsOk());
    EXPECT_THAT(manager->remove("default"), FailsWithText("нельзя удалить активное пространство"));
    EXPECT_TRUE(fs::exists(m_dir / "state.json"));

    manager->setServed(second.id);
    EXPECT_THAT(manager->remove("default"), IsOk());
}

TEST_F(WorkspacesTest, DeletingDefaultKeepsTheDataFolderShell)
{
    WorkspaceInfo second;
    auto manager = openWithTwo(second, true);
    ASSERT_TRUE(manager);
    for (char const* name : { "state.json", "credentials.json", "workspace-settings.json", "images/p1.jpg",
             "images/sub/p2.jpg", "logs/startup.log", "logs/sync.log", "ui-preferences.json" })
        writeTextFile(m_dir / name, "x");

    ASSERT_THAT(manager->remove("default"), IsOk());
    for (char const* gone : { "state.json", "credentials.json", "workspace-settings.json", "images" })
        EXPECT_FALSE(fs::exists(m_dir / gone)) << gone;
    for (char const* kept : { "logs/startup.log", "logs/sync.log", "ui-preferences.json", "workspaces.json" })
        EXPECT_TRUE(fs::exists(m_dir / kept)) << kept;
    EXPECT_TRUE(fs::exists(m_dir / "spaces" / second.id / "workspace.json"));
    auto const list = manager->snapshot();
    ASSERT_EQ(list.items.size(), 1U);
    EXPECT_EQ(list.items[0], second);
}

TEST_F(WorkspacesTest, FailedRegistryWritesChangeNothing)
{
    WorkspaceInfo second;
    auto manager = openWithTwo(second, false);
    ASSERT_TRUE(manager);
    auto const before = manager->snapshot();
    auto const registryText = readTextFile(m_dir / "workspaces.json");
    {
        testing::FailingWrites const failing;
        EXPECT_FALSE(manager->create("Новое"));
        EXPECT_FALSE(manager->rename(second.id, "Другое"));
        EXPECT_FALSE(manager->activate(second.id));
        EXPECT_FALSE(manager->remove(second.id));
    }

    auto const after = manager->snapshot();
    EXPECT_EQ(after.active, before.active);
    EXPECT_EQ(after.items, before.items);
    EXPECT_EQ(readTextFile(m_dir / "workspaces.json"), registryText);
    // The refused create left no folder behind. The refused delete had already removed its files (they cannot
    // come back), while the registry still lists the workspace.
    EXPECT_TRUE(fs::is_empty(m_dir / "spaces"));
}

} // namespace
} // namespace trovefold::data
