// google_api_test.cpp: connecting Google Drive through the real TrovefoldServer, with the user's browser played by
// fake_browser.py and Google played by the local fake; two servers synchronising through the fake Drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "server/core/base64.h"
#include "server/core/ids.h"
#include "server/core/json.h"
#include "server/core/values.h"
#include "tests/api/running_server.h"
#include "tests/support/google_fake.h"
#include "tests/support/temp_dir.h"

namespace trovefold::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

/// The events of a server's sync log, in order.
std::vector<json::Value> logEvents(RunningServer& server)
{
    std::vector<json::Value> events;
    std::ifstream in(server.dataDirectory() / "logs" / "sync.log");
    for (std::string line; std::getline(in, line);) {
        if (auto event = json::parse(line))
            events.push_back(std::move(*event));
    }
    return events;
}

std::vector<json::Value> eventsNamed(RunningServer& server, std::string_view name)
{
    auto events = logEvents(server);
    std::erase_if(events, [name](json::Value const& event) { return stringVal(event.get("event")) != name; });
    return events;
}

json::Value cloudStatus(RunningServer& server) { return bodyJSON(server.call("GET", "/api/status")).get("cloud"); }

RawResponse connect(RunningServer& server, std::string_view language = "en")
{
    return server.call("POST", "/api/google/connect", R"({"language": ")" + std::string(language) + R"("})");
}

class GoogleApiTest : public GoogleFakeFixture {
protected:
    /// A server that talks to the fake and whose "system browser" is fake_browser.py.
    [[nodiscard]] std::unique_ptr<RunningServer> startServer() const
    {
        ServerSetup setup;
        setup.environment = m_fake->environment();
        setup.prepareHome = installFakeBrowser;
        auto server = std::make_unique<RunningServer>(std::move(setup));
        EXPECT_TRUE(server->ready());
        return server;
    }

    /// The refresh tokens the fake has seen used so far.
    [[nodiscard]] std::vector<std::string> usedRefreshTokens() const
    {
        std::vector<std::string> tokens;
        for (auto const requests = m_fake->requests(); auto const& request : requests.array()) {
            if (auto const token = stringVal(request.get("form").get("refresh_token")); !token.empty())
                tokens.push_back(token);
        }
        return tokens;
    }
};

TEST_F(GoogleApiTest, ConnectTestActivateAndClearAnAccount)
{
    auto const server = startServer();
    ASSERT_TRUE(server->ready());
    for (auto const* path : { "/api/google/test", "/api/google/activate" }) {
        auto const refused = server->call("POST", path);
        EXPECT_EQ(refused.status, 400) << path;
        EXPECT_EQ(errorText(refused), "Аккаунт Google не настроен") << path;
    }

    auto const connected = connect(*server, "pt-BR");
    ASSERT_EQ(connected.status, 200) << connected.body;
    EXPECT_EQ(connected.body, R"({"email":"owner@example.com","ok":true})");
    auto const visits = browserVisits(server->home());
    ASSERT_EQ(visits.size(), 1U);
    EXPECT_EQ(int64Val(visits[0].get("status")), 200);
    EXPECT_THAT(stringVal(visits[0].get("body")), HasSubstr("A autorização foi concluída."));
    EXPECT_EQ(eventsNamed(*server, "google_oauth_started").size(), 1U);
    auto const completed = eventsNamed(*server, "google_oauth_completed");
    ASSERT_EQ(completed.size(), 1U);
    EXPECT_EQ(stringVal(completed[0].get("provider")), "google");
    // The sign-in found (here: created) the marked folder tree before anything was saved.
    EXPECT_EQ(filesNamed(m_fake->files(), "images").size(), 1U);

    auto cloud = cloudStatus(*server);
    EXPECT_TRUE(boolVal(cloud.get("googleSaved")));
    EXPECT_EQ(stringVal(cloud.get("googleEmail")), "owner@example.com");
    EXPECT_EQ(stringVal(cloud.get("provider")), "google");

    EXPECT_EQ(server->call("POST", "/api/google/test").status, 200);
    ASSERT_EQ(server->call("POST", "/api/google/activate").status, 200);
    cloud = cloudStatus(*server);
    EXPECT_EQ(stringVal(cloud.get("provider")), "google");
    EXPECT_TRUE(boolVal(cloud.get("configured")));
    EXPECT_EQ(stringVal(cloud.get("email")), "owner@example.com");

    auto const tokens = usedRefreshTokens();
    ASSERT_FALSE(tokens.empty());
    auto const serverFiles
        = { server->dataDirectory() / "logs" / "sync.log", server->dataDirectory() / "credentials.json" };
    for (auto const& file : serverFiles)
        EXPECT_THAT(readTextFile(file), Not(HasSubstr(tokens.front()))) << file;
    EXPECT_THAT(server->call("GET", "/api/status").body, Not(HasSubstr(tokens.front())));

    // A token the user revoked in the Google account fails the test as a cloud failure.
    m_fake->revokeRefreshTokens();
    auto const revoked = server->call("POST", "/api/google/test");
    EXPECT_EQ(revoked.status, 502);
    EXPECT_THAT(errorText(revoked), HasSubstr("Google OAuth"));

    ASSERT_EQ(server->call("DELETE", "/api/google/settings").status, 200);
    cloud = cloudStatus(*server);
    EXPECT_FALSE(boolVal(cloud.get("googleSaved")));
    EXPECT_EQ(stringVal(cloud.get("googleEmail")), "");
    EXPECT_EQ(stringVal(cloud.get("provider")), "none");
}

TEST_F(GoogleApiTest, ThePageSpeaksTheAskedSavedOrEnglishLanguage)
{
    auto const server = startServer();
    ASSERT_TRUE(server->ready());
    struct Case {
        std::string_view asked;
        std::string_view saved; ///< saved as the interface language first, unless empty
        std::string_view paragraph;
    };
    Case const cases[] = {
        { "zz", "", "Authorization is complete." },
        { "zz", "de", "Die Autorisierung ist abgeschlossen." },
        { "ru", "de", "Авторизация завершена." },
    };
    // A user-info lookup that fails does not fail the sign-in: the account is kept without an address.
    m_fake->configure(R"({"userInfoFails": true})");
    for (auto const& c : cases) {
        if (!c.saved.empty()) {
            auto const saved
                = server->call("POST", "/api/preferences", R"({"language": ")" + std::string(c.saved) + R"("})");
            ASSERT_EQ(saved.status, 200) << saved.body;
        }
        auto const connected = connect(*server, c.asked);
        ASSERT_EQ(connected.status, 200) << connected.body;
        EXPECT_EQ(stringVal(bodyJSON(connected).get("email")), "");
        auto const visits = browserVisits(server->home());
        ASSERT_FALSE(visits.empty());
        EXPECT_THAT(stringVal(visits.back().get("body")), HasSubstr(std::string(c.paragraph)))
            << c.asked << "/" << c.saved;
    }
}

TEST_F(GoogleApiTest, FailedSignInsAnswer502AndSaveNothing)
{
    auto const server = startServer();
    ASSERT_TRUE(server->ready());
    struct Case {
        std::string_view config;
        std::string_view faults;
        std::string_view error;
    };
    Case const cases[] = {
        { R"({"authMode": "deny"})", "[]", "вход в Google отменён: access_denied" },
        { R"({"authMode": "no_code"})", "[]", "Google OAuth не вернул код авторизации" },
        { R"({"issueRefreshToken": false})", "[]",
            "Google не выдал refresh token; удалите доступ Trovefold в аккаунте Google и подключите снова" },
        { "{}",
            R"([{"method": "POST", "path": "/token", "times": 1, "status": 400, "body": "{\"error\": \"invalid_grant\"}"}])",
            "Google OAuth: invalid_grant" },
        { "{}", R"([{"method": "POST", "path": "/token", "times": 1, "status": 200, "body": "<html>busy</html>"}])",
            "Google вернул некорректный ответ OAuth" },
        // The user unticked the Drive permission on Google's consent screen.
        { R"({"grantScopes": ["https://www.googleapis.com/auth/userinfo.email"]})", "[]",
            "Доступ к Google Drive не предоставлен. Подключите аккаунт Google снова и отметьте доступ к Google "
            "Drive." },
    };
    for (auto const& c : cases) {
        m_fake->configure(R"({"authMode": "approve", "issueRefreshToken": true, "grantScopes": null})");
        m_fake->configure(c.config);
        m_fake->setFaults(c.faults);
        auto const refused = connect(*server);
        EXPECT_EQ(refused.status, 502) << c.error;
        EXPECT_EQ(errorText(refused), c.error);
        auto const failed = eventsNamed(*server, "google_oauth_failed");
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(stringVal(failed.back().get("error")), c.error);
        EXPECT_FALSE(boolVal(cloudStatus(*server).get("googleSaved"))) << c.error;
    }
    EXPECT_TRUE(eventsNamed(*server, "google_oauth_completed").empty());
}

TEST_F(GoogleApiTest, ATokenThatCannotBeOpenedIsNoSavedAccount)
{
    auto const server = startServer();
    ASSERT_TRUE(server->ready());
    ASSERT_EQ(connect(*server).status, 200);
    // The key that protects the token is gone (and the note of where it was kept), as after copying the data folder
    // to another machine.
    auto const keys = server->home() / ".local" / "share" / "trovefold";
    std::size_t removed = 0;
    for (auto const& entry : std::filesystem::directory_iterator(keys)) {
        auto const name = entry.path().filename().string();
        removed += name.starts_with("app.trovefold.desktop.master-key.") && std::filesystem::remove(entry.path());
    }
    ASSERT_GE(removed, 1U);

    for (int poll = 0; poll < 2; ++poll) {
        auto const cloud = cloudStatus(*server);
        EXPECT_FALSE(boolVal(cloud.get("googleSaved"))) << poll;
        EXPECT_FALSE(boolVal(cloud.get("saved"))) << poll;
        EXPECT_EQ(stringVal(cloud.get("googleEmail")), "") << poll;
        EXPECT_THAT(stringVal(cloud.get("error")), HasSubstr("credential key is missing")) << poll;
    }
    // Connecting again saves the account under a new key, and the report says so at once.
    ASSERT_EQ(connect(*server).status, 200);
    auto const cloud = cloudStatus(*server);
    EXPECT_TRUE(boolVal(cloud.get("googleSaved")));
    EXPECT_EQ(stringVal(cloud.get("googleEmail")), "owner@example.com");
    EXPECT_FALSE(cloud.has("error"));
}

TEST_F(GoogleApiTest, TwoMarkedRootFoldersRefuseTheConnection)
{
    auto const server = startServer();
    ASSERT_TRUE(server->ready());
    std::string const root = R"({"name": "Trovefold", "mimeType": "application/vnd.google-apps.folder",
        "appProperties": {"trovefoldOwner": "sync-v3", "trovefoldKind": "visible-root"}})";
    static_cast<void>(m_fake->addFile("[" + root + "," + root + "]"));

    auto const refused = connect(*server);
    EXPECT_EQ(refused.status, 409);
    EXPECT_THAT(errorText(refused), HasSubstr("найдено несколько помеченных папок Trovefold (Trovefold)"));
    auto const notFound = eventsNamed(*server, "google_oauth_tree_not_found");
    ASSERT_EQ(notFound.size(), 1U);
    EXPECT_EQ(stringVal(notFound[0].get("error")), errorText(refused));
    EXPECT_FALSE(boolVal(cloudStatus(*server).get("googleSaved")));
}

TEST_F(GoogleApiTest, AnAccountOfAnotherWorkspaceIsRefusedByName)
{
    auto const server = startServer();
    ASSERT_TRUE(server->ready());
    ASSERT_EQ(connect(*server).status, 200);
    auto const created = server->call("POST", "/api/workspaces", R"({"name": "Дача", "activate": true})");
    ASSERT_EQ(created.status, 201) << created.body;

    auto const refused = connect(*server);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(errorText(refused), "аккаунт Google уже используется пространством «Основное»");
    EXPECT_FALSE(boolVal(cloudStatus(*server).get("googleSaved")));
    // Another address is fine in the new workspace.
    m_fake->configure(R"({"email": "second@example.com"})");
    EXPECT_EQ(connect(*server).status, 200);
}

TEST_F(GoogleApiTest, ASignInEndsWhenThePageDropsTheRequest)
{
    auto const server = startServer();
    ASSERT_TRUE(server->ready());
    // The callback carries a state that is not ours: the browser sees 400 and the sign-in keeps waiting.
    m_fake->configure(R"({"authMode": "wrong_state"})");
    {
        RawConnection waiting(server->port());
        ASSERT_TRUE(waiting.connected());
        std::string const body = R"({"language": "en"})";
        ASSERT_TRUE(waiting.send("POST /api/google/connect HTTP/1.1\r\nHost: 127.0.0.1:"
            + std::to_string(server->port()) + "\r\nX-Trovefold-Token: " + server->token()
            + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
        bool refusedState = false;
        for (auto const deadline = std::chrono::steady_clock::now() + 20s;
            !refusedState && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
            auto const visits = browserVisits(server->home());
            refusedState = !visits.empty() && int64Val(visits.back().get("status")) == 400;
        }
        ASSERT_TRUE(refusedState) << "the browser never reached the callback";
        EXPECT_EQ(stringVal(browserVisits(server->home()).back().get("body")), "Invalid OAuth state");
        EXPECT_FALSE(waiting.readResponse(500ms).has_value()) << "a wrong state must not end the sign-in";
    } // the page goes away

    std::vector<json::Value> failed;
    for (auto const deadline = std::chrono::steady_clock::now() + 20s;
        failed.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms))
        failed = eventsNamed(*server, "google_oauth_failed");
    ASSERT_EQ(failed.size(), 1U) << "the sign-in kept waiting after the request was dropped";
    EXPECT_EQ(stringVal(failed[0].get("error")), "время ожидания входа в Google истекло");

    // The one-off callback port is closed again, and the next sign-in runs normally.
    std::string callbackPort;
    for (auto const requests = m_fake->requests(); auto const& request : requests.array()) {
        if (stringVal(request.get("path")) == "/o/oauth2/v2/auth")
            callbackPort = stringVal(request.get("query").get("redirect_uri"));
    }
    ASSERT_THAT(callbackPort, HasSubstr("http://127.0.0.1:"));
    callbackPort = callbackPort.substr(std::string_view("http://127.0.0.1:").size());
    EXPECT_FALSE(RawConnection(static_cast<std::uint16_t>(std::stoi(callbackPort))).connected());
    m_fake->configure(R"({"authMode": "approve"})");
    EXPECT_EQ(connect(*server).status, 200);
}

std::string photoBody(std::string_view bytes)
{
    return R"({"photos": ["data:image/gif;base64,)" + base64Encode(bytes) + R"("]})";
}

/// The id of the photo just added to `itemId`.
std::string addPhoto(RunningServer& server, std::string const& itemId, std::string_view bytes)
{
    auto const added = server.call("POST", "/api/items/" + itemId + "/photos", photoBody(bytes));
    EXPECT_EQ(added.status, 201) << added.body;
    return stringVal(bodyJSON(added).get("photos").array().at(0).get("id"));
}

std::string createItem(RunningServer& server, std::string_view name)
{
    auto const created = server.call("POST", "/api/items", R"({"name": ")" + std::string(name) + R"("})");
    EXPECT_EQ(created.status, 201) << created.body;
    return stringVal(bodyJSON(created).get("id"));
}

json::Value synchronize(RunningServer& server)
{
    auto const answer = server.call("POST", "/api/sync");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return bodyJSON(answer).get("result");
}

TEST_F(GoogleApiTest, TwoServersExchangeItemsPhotosAndDeletionsThroughDrive)
{
    auto const first = startServer();
    auto const second = startServer();
    ASSERT_TRUE(first->ready() && second->ready());
    for (auto* server : { first.get(), second.get() }) {
        // Every run below is started by the test, none by the timer.
        ASSERT_EQ(server->call("POST", "/api/preferences", R"({"autoSyncEnabled": false})").status, 200);
        ASSERT_EQ(connect(*server).status, 200);
        ASSERT_EQ(server->call("POST", "/api/google/activate").status, 200);
    }

    // Real photos of two colours (a server stores every upload as a JPEG it prepares).
    auto const lamp = createItem(*first, "Лампа");
    auto const lampPhotoId
        = addPhoto(*first, lamp, base64Decode("R0lGODlhAgACAPAAAP8AAAAAACH5BAAAAAAALAAAAAACAAIAAAIChFEAOw==").value());
    std::string const lampPhoto = first->call("GET", "/api/photo/" + lampPhotoId).body;
    auto const chair = createItem(*first, "Стул");
    auto const firstRun = synchronize(*first);
    EXPECT_EQ(int64Val(firstRun.get("uploadedImages")), 1);

    auto const secondRun = synchronize(*second);
    EXPECT_EQ(int64Val(secondRun.get("remoteDeviceCount")), 2);
    EXPECT_EQ(int64Val(secondRun.get("downloadedImages")), 1);
    EXPECT_EQ(second->call("GET", "/api/photo/" + lampPhotoId).body, lampPhoto);
    EXPECT_EQ(stringVal(bodyJSON(second->call("GET", "/api/items/" + chair)).get("name")), "Стул");

    // The other way: a new photo, a deleted photo and a deleted item.
    auto const chairPhotoId = addPhoto(
        *second, chair, base64Decode("R0lGODlhAgACAPAAAAAA/wAAACH5BAAAAAAALAAAAAACAAIAAAIChFEAOw==").value());
    std::string const chairPhoto = second->call("GET", "/api/photo/" + chairPhotoId).body;
    ASSERT_EQ(second->call("DELETE", "/api/photos/" + lampPhotoId).status, 200);
    ASSERT_EQ(second->call("DELETE", "/api/items/" + lamp).status, 200);
    EXPECT_EQ(int64Val(synchronize(*second).get("uploadedImages")), 1);
    auto const back = synchronize(*first);
    EXPECT_EQ(int64Val(back.get("downloadedImages")), 1);
    EXPECT_EQ(first->call("GET", "/api/photo/" + chairPhotoId).body, chairPhoto);
    EXPECT_EQ(first->call("GET", "/api/photo/" + lampPhotoId).status, 404);
    auto const deleted = bodyJSON(first->call("GET", "/api/items?deleted=1")).get("items");
    ASSERT_EQ(deleted.array().size(), 1U);
    EXPECT_EQ(stringVal(deleted.array().at(0).get("id")), lamp);

    // Each photo is stored once on Drive, named by its hash, and a deleted photo's file is kept.
    auto const files = m_fake->files();
    std::size_t photoFiles = 0;
    for (auto const& file : files.array())
        photoFiles += stringVal(file.get("name")) == sha256Hex(lampPhoto) + ".bin"
            || stringVal(file.get("name")) == sha256Hex(chairPhoto) + ".bin";
    EXPECT_EQ(photoFiles, 2U);

    // A local reset empties the second server; activating Drive again and synchronising restores everything.
    ASSERT_EQ(second->call("POST", "/api/local-data/reset").status, 200);
    EXPECT_EQ(int64Val(bodyJSON(second->call("GET", "/api/status")).get("counts").get("total")), 0);
    EXPECT_EQ(second->call("GET", "/api/photo/" + chairPhotoId).status, 404);
    ASSERT_EQ(second->call("POST", "/api/google/activate").status, 200);
    auto const restored = synchronize(*second);
    EXPECT_EQ(int64Val(restored.get("downloadedImages")), 1);
    EXPECT_EQ(second->call("GET", "/api/photo/" + chairPhotoId).body, chairPhoto);
    EXPECT_EQ(stringVal(bodyJSON(second->call("GET", "/api/items/" + chair)).get("name")), "Стул");
    EXPECT_EQ(bodyJSON(second->call("GET", "/api/items?deleted=1")).get("items").array().size(), 1U);
}

TEST_F(GoogleApiTest, ALargeInventoryGoesUpResumablyThroughRateLimits)
{
    auto const first = startServer();
    auto const second = startServer();
    ASSERT_TRUE(first->ready() && second->ready());
    for (auto* server : { first.get(), second.get() }) {
        ASSERT_EQ(server->call("POST", "/api/preferences", R"({"autoSyncEnabled": false})").status, 200);
        ASSERT_EQ(connect(*server).status, 200);
        ASSERT_EQ(server->call("POST", "/api/google/activate").status, 200);
    }
    // 560 notes of 5000 two-byte letters: a snapshot well over the 5 MB of a multipart upload.
    std::string note;
    for (int i = 0; i < 5000; ++i)
        note += "ж";
    constexpr int Items = 560;
    for (int i = 0; i < Items; ++i) {
        auto const created = first->call(
            "POST", "/api/items", R"({"name": "Коробка )" + std::to_string(i) + R"(", "note": ")" + note + R"("})");
        ASSERT_EQ(created.status, 201) << created.body;
    }
    // Drive asks the first device to slow down on listings and on the start of the upload.
    m_fake->setFaults(R"([{"method": "GET", "path": "/drive/v3/files?", "times": 2, "action": "rateLimit"},
        {"method": "POST", "path": "uploadType=resumable", "times": 1, "status": 429, "headers": {"Retry-After": "1"},
         "body": ""}])");
    auto const before = m_fake->requests().array().size();
    synchronize(*first);
    m_fake->setFaults("[]");

    auto const requests = m_fake->requests().array();
    std::size_t sessions = 0;
    std::size_t chunks = 0;
    std::size_t refused = 0;
    for (auto i = before; i < requests.size(); ++i) {
        auto const& query = requests[i].get("query");
        if (!stringVal(query.get("upload_id")).empty())
            ++chunks;
        else if (stringVal(query.get("uploadType")) == "resumable")
            ++sessions;
        refused += stringVal(query.get("uploadType")) == "multipart"
            && int64Val(requests[i].get("bytes")) > 5 * 1024 * 1024;
    }
    EXPECT_EQ(sessions, 2U) << "one refused with 429, one that went through";
    EXPECT_GE(chunks, 1U);
    EXPECT_EQ(refused, 0U) << "no multipart upload above 5 MB was tried";
    auto const stored
        = filesNamed(m_fake->files(), stringVal(bodyJSON(first->call("GET", "/api/status")).get("deviceId")) + ".json");
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_GT(int64Val(stored[0].get("size")), 5 * 1024 * 1024);

    synchronize(*second);
    EXPECT_EQ(int64Val(bodyJSON(second->call("GET", "/api/status")).get("counts").get("total")), Items);
}

TEST_F(GoogleApiTest, ARefusedPageTokenDoesNotFailTheRun)
{
    auto const server = startServer();
    ASSERT_TRUE(server->ready());
    ASSERT_EQ(server->call("POST", "/api/preferences", R"({"autoSyncEnabled": false})").status, 200);
    ASSERT_EQ(connect(*server).status, 200);
    ASSERT_EQ(server->call("POST", "/api/google/activate").status, 200);
    // Photo files of other devices, more than one page of the images folder holds.
    auto const images = filesNamed(m_fake->files(), "images");
    ASSERT_EQ(images.size(), 1U);
    std::string batch = "[";
    for (int i = 0; i < 1200; ++i) {
        batch += std::string(i == 0 ? "" : ",") + R"({"name": ")" + std::string(63, 'a') + std::to_string(i % 10)
            + std::to_string(i) + R"(.bin", "parents": [")" + stringVal(images[0].get("id"))
            + R"("], "appProperties": {"trovefoldOwner": "sync-v3", "trovefoldKind": "file"}})";
    }
    static_cast<void>(m_fake->addFile(batch + "]"));
    m_fake->configure(R"({"rejectPageTokens": 1})");
    auto const before = m_fake->requests().array().size();
    synchronize(*server);
    auto const requests = m_fake->requests().array();
    std::size_t restarts = 0;
    bool sawToken = false;
    for (auto i = before; i < requests.size(); ++i) {
        auto const& query = requests[i].get("query");
        if (stringVal(query.get("q")).find("'" + stringVal(images[0].get("id")) + "' in parents") == std::string::npos)
            continue;
        bool const paged = !stringVal(query.get("pageToken")).empty();
        restarts += sawToken && !paged;
        sawToken = sawToken || paged;
    }
    EXPECT_EQ(restarts, 1U) << "the listing of the images folder started over once";
}

} // namespace
} // namespace trovefold::testing
