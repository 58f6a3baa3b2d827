// backup_api_test.cpp: backup download and upload through a real TrovefoldServer process on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "server/core/json.h"
#include "server/core/values.h"
#include "tests/api/running_server.h"
#include "tests/support/zip_of.h"

namespace trovefold::testing {
namespace {

/// Files left in the workspaces' temporary folders, where archives are written and uploads wait.
std::vector<std::string> scratchLeftovers(std::filesystem::path const& dataDirectory)
{
    std::vector<std::string> left;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(dataDirectory))
        if (entry.path().string().find("/cache/") != std::string::npos)
            left.push_back(entry.path().string());
    return left;
}

TEST(BackupApi, ExportDownloadImportsBackAndOversizeIsRefusedWith413)
{
    RunningServer server;
    ASSERT_TRUE(server.ready());
    std::uint16_t const port = server.port();
    std::string const token = server.token();
    std::vector<std::pair<std::string, std::string>> auth = { { "X-Trovefold-Token", token } };

    auto created = httpRequest(port, "POST", "/api/items",
        { { "X-Trovefold-Token", token }, { "Content-Type", "application/json" } }, R"({"name":"Box <1> & co"})");
    ASSERT_TRUE(created.has_value());

    auto exported = httpRequest(port, "GET", "/api/backup/export", auth);
    ASSERT_TRUE(exported.has_value());
    EXPECT_EQ(exported->status, 200);
    EXPECT_EQ(exported->header("Content-Type").value_or(""), "application/zip");
    EXPECT_THAT(std::string(exported->header("Content-Disposition").value_or("")),
        ::testing::MatchesRegex("attachment; filename=\"Trovefold_backup_.*\\.zip\""));
    EXPECT_EQ(exported->body.substr(0, 2), "PK");

    auto imported = httpRequest(port, "POST", "/api/backup/import",
        { { "X-Trovefold-Token", token }, { "Content-Type", "application/zip" } }, exported->body);
    ASSERT_TRUE(imported.has_value());
    EXPECT_EQ(imported->status, 200) << imported->body;
    json::Value answer = json::parse(imported->body).value_or(json::Value());
    EXPECT_TRUE(boolVal(answer.get("ok")));
    EXPECT_EQ(int64Val(answer.get("result").get("objects")), 1);

    auto broken = httpRequest(port, "POST", "/api/backup/import", auth, "not a zip");
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->status, 400);
    EXPECT_THAT(broken->body, ::testing::HasSubstr("Выбранный файл не является корректным ZIP-архивом"));

    // Only the declared length is sent: the server must refuse without waiting for 700 MiB.
    RawConnection connection(port);
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send("POST /api/backup/import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nX-Trovefold-Token: " + token + "\r\nContent-Length: 734003201\r\n\r\n"));
    auto tooLarge = connection.readResponse();
    ASSERT_TRUE(tooLarge.has_value());
    EXPECT_EQ(tooLarge->status, 413);
    EXPECT_THAT(tooLarge->body, ::testing::HasSubstr("ZIP-копия слишком большая"));
    EXPECT_THAT(scratchLeftovers(server.dataDirectory()), ::testing::IsEmpty());
}

// An archive streams through a scratch file in each direction; a client that leaves mid-upload must leave nothing
// behind, and must not hold up the next archive.
TEST(BackupApi, AnUploadCutShortLeavesNothingBehind)
{
    RunningServer server;
    ASSERT_TRUE(server.ready());
    {
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.send("POST /api/backup/import HTTP/1.1\r\nHost: 127.0.0.1:"
            + std::to_string(server.port()) + "\r\nX-Trovefold-Token: " + server.token()
            + "\r\nContent-Length: 5000000\r\n\r\n" + std::string(1'000'000, 'x')));
    }
    auto const exported = server.call("GET", "/api/backup/export");
    EXPECT_EQ(exported.status, 200);
    EXPECT_EQ(exported.body.substr(0, 2), "PK");
    auto const imported = server.call("POST", "/api/backup/import", exported.body);
    EXPECT_EQ(imported.status, 200) << imported.body;
    EXPECT_THAT(scratchLeftovers(server.dataDirectory()), ::testing::IsEmpty());
}

TEST(BackupApi, AnImportNeverTouchesAPhotoOfAnItemItDoesNotBring)
{
    RunningServer server;
    ASSERT_TRUE(server.ready());
    auto const created = server.call("POST", "/api/items", R"({"name":"Лампа"})");
    ASSERT_EQ(created.status, 201) << created.body;
    std::string const lampId = stringVal(bodyJSON(created).get("id"));
    auto const added = server.call("POST", "/api/items/" + lampId + "/photos",
        R"({"photos":["data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="]})");
    ASSERT_EQ(added.status, 201) << added.body;
    std::string const photoId = stringVal(bodyJSON(added).get("photos").array().front().get("id"));
    std::string const lampPhoto = server.call("GET", "/api/photo/" + photoId).body;

    // An archive of another item that names the lamp's photo id for its own photo.
    std::string const archive
        = testing::zipOf({ { "manifest.json", R"({"format":"trovefold-android","formatVersion":2})" },
            { "items.json",
                R"([{"id":"shelf","name":"Полка","photoEntries":[{"id":")" + photoId
                    + R"(","sortOrder":0,"entry":"images/shelf.bin"}]}])" },
            { "images/shelf.bin", "shelf photo" } });
    auto const imported = server.call("POST", "/api/backup/import", archive);
    ASSERT_EQ(imported.status, 200) << imported.body;

    EXPECT_EQ(server.call("GET", "/api/photo/" + photoId).body, lampPhoto);
    auto const lamp = bodyJSON(server.call("GET", "/api/items/" + lampId));
    ASSERT_EQ(lamp.get("photos").array().size(), 1U) << json::toCompact(lamp);
    EXPECT_EQ(stringVal(lamp.get("photos").array().front().get("id")), photoId);
    auto const shelf = bodyJSON(server.call("GET", "/api/items/shelf"));
    ASSERT_EQ(shelf.get("photos").array().size(), 1U) << json::toCompact(shelf);
    std::string const shelfPhoto = stringVal(shelf.get("photos").array().front().get("id"));
    EXPECT_NE(shelfPhoto, photoId);
    EXPECT_EQ(server.call("GET", "/api/photo/" + shelfPhoto).body, "shelf photo");

    // An empty upload is no archive at all.
    auto const empty = server.call("POST", "/api/backup/import", "");
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(errorText(empty), "Выбранный файл не является корректным ZIP-архивом");
}

} // namespace
} // namespace trovefold::testing
