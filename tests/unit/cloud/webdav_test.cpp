// webdav_test.cpp: the WebDAV transport against real servers (Apache mod_dav and rclone) on 127.0.0.1, and
// against Apache behind a fault-injecting proxy for the retry, move and cancellation paths.
#include "server/cloud/webdav.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "server/core/ids.h"
#include "server/sync/sync_log.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/webdav_servers.h"

namespace trovefold::cloud {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using trovefold::testing::FailsWith;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;
using trovefold::testing::TempDir;
using trovefold::testing::WebDAVServer;

namespace fs = std::filesystem;

std::string readFile(fs::path const& path) { return trovefold::testing::readTextFile(path); }

// Creates a file inside the served folder as another device would have left it; readable and writable by the
// server process whatever user it runs as.
void putFile(WebDAVServer const& server, std::string_view relative, std::string_view content)
{
    auto const path = server.folder / relative;
    trovefold::testing::writeTextFile(path, content);
    for (auto folder = path.parent_path(); folder != server.folder; folder = folder.parent_path())
        fs::permissions(folder, fs::perms::all);
    fs::permissions(path,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write
            | fs::perms::others_read | fs::perms::others_write);
}

std::vector<std::string> filesUnder(fs::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Records the waits between attempts instead of sleeping through them.
struct WaitRecorder {
    std::mutex mutex;
    std::vector<std::int64_t> waits;
    WebDAVOptions options()
    {
        WebDAVOptions options;
        options.wait = [this](std::chrono::milliseconds delay) {
            std::lock_guard const lock(mutex);
            waits.push_back(delay.count());
        };
        return options;
    }
};

using trovefold::testing::WebDAVKind;

class WebDAVServerTest : public ::testing::TestWithParam<WebDAVKind> {
protected:
    void SetUp() override
    {
        if (!trovefold::testing::webDAVAvailable(GetParam()))
            GTEST_SKIP() << trovefold::testing::webDAVName(GetParam()) << " is not installed";
        m_server = trovefold::testing::startWebDAV(GetParam(), m_dir);
        ASSERT_NE(m_server, nullptr);
        m_logger = std::make_shared<sync::SyncLogger>(m_dir / "logs");
        auto transport = newWebDAV("webdav", m_server->url, m_server->user, m_server->password, m_logger);
        ASSERT_TRUE(transport.has_value()) << transport.error().text();
        m_webdav = *transport;
    }

    TempDir m_dir;
    std::unique_ptr<WebDAVServer> m_server;
    std::shared_ptr<sync::SyncLogger> m_logger;
    std::shared_ptr<WebDAV> m_webdav;
};

TEST_P(WebDAVServerTest, SnapshotsAndPhotosRoundTrip)
{
    auto& webdav = *m_webdav;
    EXPECT_THAT(webdav.test(), IsOk());
    auto const noSnapshots = webdav.listSnapshots(); // before any folder exists
    ASSERT_THAT(noSnapshots, IsOk());
    EXPECT_TRUE(noSnapshots->empty());
    auto const noHashes = webdav.listImageHashes();
    ASSERT_THAT(noHashes, IsOk());
    EXPECT_TRUE(noHashes->empty());

    // Folders that are there are seen in one listing, not created again.
    auto const folderCreations = [this] {
        std::istringstream log(trovefold::testing::readTextFile(m_dir / "logs" / "sync.log"));
        int count = 0;
        for (std::string line; std::getline(log, line);)
            count += line.find(R"("event":"webdav_request_started","method":"MKCOL")") != std::string::npos ? 1 : 0;
        return count;
    };
    ASSERT_THAT(webdav.ensureSyncFolders(), IsOk());
    int const created = folderCreations();
    EXPECT_EQ(created, 4);
    ASSERT_THAT(webdav.ensureSyncFolders(), IsOk());
    EXPECT_EQ(folderCreations(), created);

    ASSERT_THAT(webdav.uploadSnapshot("desk/top ф", R"({"v":1})"), IsOk());
    ASSERT_THAT(webdav.uploadSnapshot("desk/top ф", R"({"v":2})"), IsOk()); // replaces
    auto const snapshots = webdav.listSnapshots();
    ASSERT_THAT(snapshots, IsOk());
    ASSERT_EQ(snapshots->size(), 1u);
    EXPECT_EQ((*snapshots)[0].name, "desk_top__.json");
    EXPECT_EQ((*snapshots)[0].url, webdav.paths().devices + "desk_top__.json");
    EXPECT_EQ((*snapshots)[0].size, 7);
    auto const downloaded = webdav.download((*snapshots)[0].url);
    ASSERT_THAT(downloaded, IsOk());
    EXPECT_EQ(*downloaded, R"({"v":2})");
    // What a listing tells of a file stays the same until the file is written again (a kept copy relies on it;
    // Apache's tag only loses its weak mark once the file is a second old); the rewrite changes its tag or its time
    // even at the same size.
    auto const strongTag = [](RemoteFile file) {
        if (file.etag.starts_with("W/"))
            file.etag.erase(0, 2);
        return file;
    };
    auto const again = webdav.listSnapshots();
    ASSERT_THAT(again, IsOk());
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ(strongTag((*again)[0]), strongTag((*snapshots)[0]));
    ASSERT_THAT(webdav.uploadSnapshot("desk/top ф", R"({"v":3})"), IsOk());
    auto const rewritten = webdav.listSnapshots();
    ASSERT_THAT(rewritten, IsOk());
    ASSERT_EQ(rewritten->size(), 1u);
    EXPECT_EQ((*rewritten)[0].size, 7);
    if (!(*snapshots)[0].etag.empty()) {
        EXPECT_TRUE(
            (*rewritten)[0].etag != (*snapshots)[0].etag || (*rewritten)[0].modified != (*snapshots)[0].modified);
    }

    std::string const photo = "\xff\xd8\xff\xe0 not really a jpeg \x00\x01"s;
    auto const hash = sha256Hex(photo);
    ASSERT_THAT(webdav.uploadImage(hash, photo), IsOk());
    auto const hashes = webdav.listImageHashes();
    ASSERT_THAT(hashes, IsOk());
    EXPECT_THAT(*hashes, ElementsAre(hash));
    auto const image = webdav.downloadImage(hash);
    ASSERT_THAT(image, IsOk());
    ASSERT_TRUE(image->has_value());
    EXPECT_EQ(**image, photo);

    ASSERT_THAT(webdav.deleteImage(hash), IsOk());
    EXPECT_THAT(webdav.deleteImage(hash), IsOk()); // already gone counts as deleted
    auto const gone = webdav.downloadImage(hash);
    ASSERT_THAT(gone, IsOk());
    EXPECT_FALSE(gone->has_value());

    // Every upload went through a temporary name; none is left behind.
    EXPECT_THAT(filesUnder(m_server->folder), ElementsAre("trovefold/sync-v3/devices/desk_top__.json"));
}

TEST_P(WebDAVServerTest, ListingsFilterNamesAndPreferTheLowerCaseTree)
{
    auto const hashUpper = std::string(64, 'A');
    putFile(*m_server, "trovefold/sync-v3/devices/a1.json", "new a1");
    putFile(*m_server, "trovefold/sync-v3/devices/x.json.tmp-1700000000-abc", "half");
    putFile(*m_server, "trovefold/sync-v3/devices/notes.txt", "n");
    fs::create_directories(m_server->folder / "trovefold/sync-v3/devices/folder.json");
    putFile(*m_server, "Trovefold/sync-v3/devices/A1.JSON", "old a1");
    putFile(*m_server, "Trovefold/sync-v3/devices/b.json", "b");
    putFile(*m_server, "trovefold/sync-v3/images/" + hashUpper + ".bin", "img");
    putFile(*m_server, "trovefold/sync-v3/images/x.bin", "x");
    fs::create_directories(m_server->folder / "trovefold/sync-v3/images/sub");
    putFile(*m_server, "Trovefold/sync-v3/images/" + std::string(64, 'c') + ".bin", "legacy photo");

    auto const snapshots = m_webdav->listSnapshots();
    ASSERT_THAT(snapshots, IsOk());
    ASSERT_EQ(snapshots->size(), 2u);
    EXPECT_EQ((*snapshots)[0].name, "a1.json");
    EXPECT_EQ((*snapshots)[0].url, m_webdav->paths().devices + "a1.json");
    EXPECT_EQ((*snapshots)[1].name, "b.json");
    EXPECT_EQ(*m_webdav->download((*snapshots)[0].url), "new a1");
    EXPECT_EQ(*m_webdav->download((*snapshots)[1].url), "b");

    auto const hashes = m_webdav->listImageHashes();
    ASSERT_THAT(hashes, IsOk());
    EXPECT_THAT(*hashes, ElementsAre(std::string(64, 'a')));

    // A photo only in the capitalised tree is read from there, and deleting it leaves that copy alone.
    auto const legacy = m_webdav->downloadImage(std::string(64, 'c'));
    ASSERT_THAT(legacy, IsOk());
    ASSERT_TRUE(legacy->has_value());
    EXPECT_EQ(**legacy, "legacy photo");
    EXPECT_THAT(m_webdav->deleteImage(std::string(64, 'c')), IsOk());
    EXPECT_TRUE(fs::exists(m_server->folder / "Trovefold/sync-v3/images" / (std::string(64, 'c') + ".bin")));
}

TEST_P(WebDAVServerTest, EightParallelUploadsAndDownloads)
{
    ASSERT_THAT(m_webdav->ensureSyncFolders(), IsOk());
    constexpr int Workers = 8;
    constexpr int PerWorker = 6;
    std::vector<std::string> photos;
    for (int i = 0; i < Workers * PerWorker; ++i)
        photos.push_back("photo " + std::to_string(i) + std::string(static_cast<std::size_t>(1000 * i), 'p'));
    auto runAll = [&](auto job) {
        std::vector<std::future<bool>> results;
        for (int w = 0; w < Workers; ++w) {
            results.push_back(std::async(std::launch::async, [&, w] {
                bool ok = true;
                for (int i = w; i < Workers * PerWorker; i += Workers)
                    ok = job(photos[static_cast<std::size_t>(i)]) && ok;
                return ok;
            }));
        }
        bool all = true;
        for (auto& result : results)
            all = result.get() && all;
        return all;
    };
    EXPECT_TRUE(runAll([&](std::string const& p) { return m_webdav->uploadImage(sha256Hex(p), p).has_value(); }));
    auto const hashes = m_webdav->listImageHashes();
    ASSERT_THAT(hashes, IsOk());
    EXPECT_EQ(hashes->size(), photos.size());
    EXPECT_TRUE(runAll([&](std::string const& p) {
        auto const bytes = m_webdav->downloadImage(sha256Hex(p));
        return bytes && bytes->has_value() && **bytes == p;
    }));
}

TEST_P(WebDAVServerTest, WrongPasswordIsRefusedAndNoSecretIsLogged)
{
    std::string const password = "wrong-Pa55word";
    auto const transport = newWebDAV("webdav", m_server->url, m_server->user, password, m_logger);
    ASSERT_TRUE(transport.has_value());
    auto const result = (*transport)->test();
    ASSERT_THAT(result, FailsWithText("Неверный логин или пароль WebDAV"));
    ASSERT_NE(result.error().httpInfo(), nullptr);
    EXPECT_EQ(result.error().httpInfo()->status, 401);
    EXPECT_THAT((*transport)->listSnapshots(), FailsWith(ErrorKind::HttpStatus));

    // Also a failed connection to a URL-shaped root: the log keeps the safe target only.
    auto const unreachable
        = newWebDAV("webdav", "http://127.0.0.1:1/dav?token=abc", m_server->user, password, m_logger);
    ASSERT_TRUE(unreachable.has_value());
    auto const refused = (*unreachable)->test();
    ASSERT_THAT(refused, FailsWith(ErrorKind::Transport));
    EXPECT_THAT(refused.error().text(), HasSubstr("Не удалось подключиться к WebDAV: "));

    auto const log = readFile(m_logger->path());
    EXPECT_THAT(log, HasSubstr("\"event\":\"webdav_request_started\""));
    EXPECT_THAT(log, HasSubstr("\"event\":\"webdav_request_failed\""));
    EXPECT_THAT(log, HasSubstr("\"status\":401"));
    auto const basic = "Basic"s;
    for (std::string const& secret : { password, m_server->password, "token=abc"s, basic })
        EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
}

INSTANTIATE_TEST_SUITE_P(Servers, WebDAVServerTest, ::testing::ValuesIn(trovefold::testing::AllWebDAVKinds),
    [](auto const& param) { return trovefold::testing::webDAVName(param.param); });

// A server that offers only Digest: the right password works for every operation (Basic is refused once, then the
// transport negotiates), and a wrong one is still called a wrong password.
TEST(WebDAVDigestTest, DigestOnlyServerAcceptsTheRightPasswordAndRefusesAWrongOne)
{
    if (!trovefold::testing::apacheAvailable() || !trovefold::testing::faultProxyAvailable())
        GTEST_SKIP() << "apache2 or python3 is not installed";
    TempDir dir;
    auto const server = trovefold::testing::startApache(dir, trovefold::testing::ApacheAuth::Digest);
    ASSERT_NE(server, nullptr);
    auto const logger = std::make_shared<sync::SyncLogger>(dir / "logs");
    auto const right = newWebDAV("webdav", server->url, server->user, server->password, logger);
    ASSERT_TRUE(right.has_value());
    WebDAV& webdav = **right;
    ASSERT_THAT(webdav.test(), IsOk());
    ASSERT_THAT(webdav.ensureSyncFolders(), IsOk());
    ASSERT_THAT(webdav.uploadSnapshot("phone", R"({"a":1})"), IsOk());
    std::string const photo = "photo bytes";
    ASSERT_THAT(webdav.uploadImage(sha256Hex(photo), photo), IsOk());
    auto const snapshots = webdav.listSnapshots();
    ASSERT_THAT(snapshots, IsOk());
    ASSERT_EQ(snapshots->size(), 1U);
    EXPECT_EQ(*webdav.download((*snapshots)[0].url), R"({"a":1})");
    EXPECT_EQ(webdav.downloadImage(sha256Hex(photo))->value_or(""), photo);
    ASSERT_THAT(webdav.deleteImage(sha256Hex(photo)), IsOk());

    auto const wrong = newWebDAV("webdav", server->url, server->user, "not-the-password", logger);
    ASSERT_TRUE(wrong.has_value());
    EXPECT_THAT((*wrong)->test(), FailsWithText("Неверный логин или пароль WebDAV"));
    EXPECT_THAT((*wrong)->listSnapshots(), FailsWith(ErrorKind::HttpStatus));
    auto const log = readFile(logger->path());
    for (std::string const& secret : { server->password, std::string("not-the-password") })
        EXPECT_THAT(log, Not(HasSubstr(secret)));
}

// A folder the server keeps read-only: every write is refused with a sentence that says so, at once (asking again
// would not help).
TEST(WebDAVReadOnlyTest, WritesToAReadOnlyFolderSaySo)
{
    if (!trovefold::testing::webDAVAvailable(WebDAVKind::Lighttpd))
        GTEST_SKIP() << "lighttpd is not installed";
    TempDir dir;
    auto const server = trovefold::testing::startLighttpd(dir, trovefold::testing::ServerAccess::ReadOnly);
    ASSERT_NE(server, nullptr);
    fs::create_directories(server->folder / "trovefold" / "sync-v3" / "devices");
    auto const logger = std::make_shared<sync::SyncLogger>(dir / "logs");
    auto const transport = newWebDAV("webdav", server->url, server->user, server->password, logger);
    ASSERT_TRUE(transport.has_value());
    ASSERT_THAT((*transport)->test(), IsOk()) << "reading is allowed";
    constexpr std::string_view ReadOnly
        = "Сервер WebDAV не разрешает запись в эту папку: она доступна только для чтения";
    EXPECT_THAT((*transport)->ensureSyncFolders(), FailsWithText(std::string(ReadOnly)));
    EXPECT_THAT((*transport)->uploadSnapshot("phone", "{}"), FailsWithText(std::string(ReadOnly)));
    EXPECT_THAT(readFile(logger->path()), Not(HasSubstr("webdav_retry_scheduled")));
}

// ---- Apache behind the fault proxy --------------------------------------------------------------------------

class WebDAVFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!trovefold::testing::apacheAvailable() || !trovefold::testing::faultProxyAvailable())
            GTEST_SKIP() << "apache2 or python3 is not installed";
        m_server = trovefold::testing::startApache(m_dir);
        ASSERT_NE(m_server, nullptr);
        m_proxy = trovefold::testing::FaultProxy::start(m_dir, *m_server);
        ASSERT_NE(m_proxy, nullptr);
        m_logger = std::make_shared<sync::SyncLogger>(m_dir / "logs");
        m_webdav = make("webdav");
        ASSERT_NE(m_webdav, nullptr);
        ASSERT_THAT(m_webdav->ensureSyncFolders(), IsOk());
        m_proxy->clearRequests();
    }

    std::shared_ptr<WebDAV> make(std::string_view provider)
    {
        auto transport
            = newWebDAV(provider, m_proxy->url(), m_server->user, m_server->password, m_logger, m_waits.options());
        return transport ? *transport : nullptr;
    }

    [[nodiscard]] std::vector<std::string> requestsMatching(std::string_view method) const
    {
        std::vector<std::string> out;
        for (auto const& request : m_proxy->requests()) {
            if (request.starts_with(std::string(method) + " "))
                out.push_back(request);
        }
        return out;
    }

    [[nodiscard]] fs::path devicesFolder() const { return m_server->folder / "trovefold/sync-v3/devices"; }

    TempDir m_dir;
    std::unique_ptr<WebDAVServer> m_server;
    std::unique_ptr<trovefold::testing::FaultProxy> m_proxy;
    std::shared_ptr<sync::SyncLogger> m_logger;
    WaitRecorder m_waits;
    std::shared_ptr<WebDAV> m_webdav;
};

// A server that answers "200" and then sends nothing: each attempt is cut once no byte has come for the stall limit,
// the usual attempts are made, and the download fails as a transport error instead of waiting minutes.
TEST_F(WebDAVFaultTest, StalledDownloadIsCutAndRetried)
{
    auto options = m_waits.options();
    options.stallTimeout = std::chrono::seconds(1);
    auto const transport = newWebDAV("webdav", m_proxy->url(), m_server->user, m_server->password, m_logger, options);
    ASSERT_TRUE(transport.has_value());
    m_proxy->setRules(
        R"([{"method": "GET", "times": 3, "action": "stall", "length": 5000, "bytes": 10, "delay": 300}])");
    auto const started = std::chrono::steady_clock::now();
    auto const stalled = (*transport)->downloadImage(std::string(64, 'a'));
    ASSERT_THAT(stalled, FailsWith(ErrorKind::Transport));
    EXPECT_THAT(stalled.error().text(), HasSubstr("Не удалось прочитать ответ WebDAV"));
    EXPECT_EQ(requestsMatching("GET").size(), 3U) << "every planned attempt, each cut";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "not the 240 s limit of a request";
}

TEST_F(WebDAVFaultTest, TransientStatusesAreRetriedWithThePlannedWaits)
{
    m_proxy->setRules(R"([{"method": "PUT", "times": 2, "action": "status", "status": 503, "body": "busy"}])");
    ASSERT_THAT(m_webdav->uploadSnapshot("d1", "{}"), IsOk());
    EXPECT_THAT(m_waits.waits, ElementsAre(750, 2000));
    EXPECT_EQ(readFile(devicesFolder() / "d1.json"), "{}");
    EXPECT_THAT(readFile(m_logger->path()), HasSubstr("\"event\":\"webdav_retry_scheduled\""));

    // Three failures exhaust the plan: the last answer's error comes back.
    m_waits.waits.clear();
    m_proxy->setRules(R"([{"method": "GET", "times": 3, "action": "status", "status": 502}])");
    auto const failed = m_webdav->download(m_webdav->paths().devices + "d1.json");
    ASSERT_THAT(failed, FailsWithText("Временная ошибка сервера WebDAV: HTTP 502"));
    EXPECT_THAT(m_waits.waits, ElementsAre(750, 2000));
}

TEST_F(WebDAVFaultTest, JianguoyunGetsSixAttemptsAndDirectUploads)
{
    auto const jianguoyun = make("jianguoyun");
    m_proxy->setRules(R"([{"method": "PUT", "times": 5, "action": "status", "status": 503}])");
    ASSERT_THAT(jianguoyun->uploadSnapshot("d2", "{\"j\":1}"), IsOk());
    EXPECT_THAT(m_waits.waits, ElementsAre(400, 900, 1800, 3500, 6500));
    // No temporary name and no MOVE: six PUTs straight to the target.
    auto const puts = requestsMatching("PUT");
    ASSERT_EQ(puts.size(), 6u);
    EXPECT_THAT(puts.back(), ::testing::EndsWith("/devices/d2.json"));
    EXPECT_TRUE(requestsMatching("MOVE").empty());
}

TEST_F(WebDAVFaultTest, AncestorsNotFoundIsTransientOnlyForJianguoyun)
{
    auto const rule = R"([{"method": "PUT", "times": 1, "action": "status", "status": 409,
                          "body": "<error>AncestorsNotFound</error>"}])";
    m_proxy->setRules(rule);
    EXPECT_THAT(make("jianguoyun")->uploadSnapshot("d3", "{}"), IsOk());
    EXPECT_EQ(requestsMatching("PUT").size(), 2u);

    m_proxy->clearRequests();
    m_proxy->setRules("[]");
    m_proxy->setRules(std::string(rule).replace(std::string(rule).find("times\": 1"), 9, "times\": 2"));
    auto const koofr = make("koofr")->uploadSnapshot("d3", "{}");
    ASSERT_THAT(koofr, FailsWithText("Конфликт пути WebDAV: AncestorsNotFound"));
    EXPECT_EQ(requestsMatching("PUT").size(), 1u);

    // For Jianguoyun a listing that keeps answering so is an empty folder.
    m_proxy->setRules(R"([{"method": "PROPFIND", "times": 100, "action": "status", "status": 409,
                          "body": "AncestorsNotFound"}])");
    auto const listing = make("jianguoyun")->listSnapshots();
    ASSERT_THAT(listing, IsOk());
    EXPECT_TRUE(listing->empty());
}

TEST_F(WebDAVFaultTest, DroppedConnectionIsRetried)
{
    // Twice: curl itself silently repeats a request once when a reused connection turns out closed.
    m_proxy->setRules(R"([{"method": "PUT", "times": 2, "action": "drop"}])");
    ASSERT_THAT(m_webdav->uploadSnapshot("d4", "{\"x\":4}"), IsOk());
    ASSERT_FALSE(m_waits.waits.empty());
    EXPECT_EQ(m_waits.waits.front(), 750);
    EXPECT_EQ(readFile(devicesFolder() / "d4.json"), "{\"x\":4}");
    EXPECT_THAT(readFile(m_logger->path()), HasSubstr("\"event\":\"webdav_request_failed\""));
}

TEST_F(WebDAVFaultTest, LostMoveAnswerIsVerifiedAndCountsAsSuccess)
{
    m_proxy->setRules(R"([{"method": "MOVE", "times": 1, "action": "forward_then_status", "status": 502}])");
    ASSERT_THAT(m_webdav->uploadSnapshot("d5", "{\"m\":5}"), IsOk());
    EXPECT_EQ(readFile(devicesFolder() / "d5.json"), "{\"m\":5}");
    EXPECT_EQ(requestsMatching("MOVE").size(), 1u);
    EXPECT_TRUE(requestsMatching("DELETE").empty());
    EXPECT_THAT(readFile(m_logger->path()), HasSubstr("\"event\":\"webdav_move_verified\""));
}

TEST_F(WebDAVFaultTest, ServerThatCannotMoveGetsADirectPut)
{
    m_proxy->setRules(R"([{"method": "MOVE", "times": 1, "action": "status", "status": 405}])");
    ASSERT_THAT(m_webdav->uploadSnapshot("d6", "{\"f\":6}"), IsOk());
    EXPECT_EQ(readFile(devicesFolder() / "d6.json"), "{\"f\":6}");
    EXPECT_EQ(requestsMatching("PUT").size(), 2u); // temporary, then the target
    ASSERT_EQ(requestsMatching("DELETE").size(), 1u);
    EXPECT_THAT(requestsMatching("DELETE")[0], HasSubstr(".tmp-"));
    EXPECT_THAT(filesUnder(devicesFolder()), ElementsAre("d6.json"));
    EXPECT_THAT(readFile(m_logger->path()), HasSubstr("\"event\":\"webdav_direct_put_fallback\""));
}

TEST_F(WebDAVFaultTest, RefusedMoveDeletesTheTemporaryFileAndFails)
{
    m_proxy->setRules(R"([{"method": "MOVE", "times": 1, "action": "status", "status": 412, "body": "precondition"}])");
    auto const result = m_webdav->uploadSnapshot("d7", "{}");
    ASSERT_THAT(result, FailsWith(ErrorKind::HttpStatus));
    EXPECT_EQ(result.error().httpInfo()->status, 412);
    EXPECT_EQ(result.error().text(), "WebDAV не выполнил перемещение файла: HTTP 412: precondition");
    EXPECT_EQ(requestsMatching("DELETE").size(), 1u);
    EXPECT_TRUE(filesUnder(devicesFolder()).empty());
}

TEST_F(WebDAVFaultTest, ListingAcceptsFullUrlsRelativeHrefsAndDropsTheFolderItself)
{
    auto const devices = m_webdav->paths().devices;
    auto const devicesPath = devices.substr(devices.find('/', devices.find("//") + 2));
    std::string const body = R"(<?xml version="1.0"?><multistatus xmlns="DAV:">
<response><href>)"
        + devices.substr(0, devices.size() - 1) + R"(</href><propstat><prop><resourcetype><collection/>
</resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response>
<response><href>)"
        + devices + R"(full.json</href><propstat><prop><getcontentlength>3</getcontentlength></prop>
<status>HTTP/1.1 200 OK</status></propstat></response>
<response><href>)"
        + devicesPath + R"(abs%20path.json</href><propstat><prop/><status>HTTP/1.1 200 OK</status>
</propstat></response>
<response><href>trovefold/sync-v3/devices/rel.json</href></response>
<response><href>)"
        + devicesPath + R"(sub</href><propstat><prop><resourcetype><collection/></resourcetype></prop>
</propstat></response></multistatus>)";
    json::Array rules;
    json::Object rule;
    rule.set("method", json::Value("PROPFIND"));
    rule.set("path", json::Value("/trovefold/sync-v3/devices/"));
    rule.set("action", json::Value("status"));
    rule.set("status", json::Value::integer(207));
    rule.set("body", json::Value(body));
    rules.push_back(json::Value(rule));
    m_proxy->setRules(json::toCompact(json::Value(rules)));

    auto const entries = m_webdav->listFolder(devices);
    ASSERT_THAT(entries, IsOk());
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_EQ((*entries)[0], (RemoteFile { "full.json", devices + "full.json", false, "", 3, true }));
    EXPECT_EQ((*entries)[1], (RemoteFile { "abs path.json", devices + "abs%20path.json", false, "", 0 }));
    // Relative references resolve against the root, not against the listed folder.
    EXPECT_EQ((*entries)[2], (RemoteFile { "rel.json", devices + "rel.json", false, "", 0 }));
    EXPECT_EQ((*entries)[3], (RemoteFile { "sub", devices + "sub/", true, "", 0 }));

    rules[0].mutableObject().set("body", json::Value("<html><body>oops</html>"));
    rules[0].mutableObject().set("path", json::Value("/trovefold/sync-v3/images/"));
    m_proxy->setRules(json::toCompact(json::Value(rules)));
    auto const broken = m_webdav->listImageHashes();
    ASSERT_FALSE(broken.has_value());
    EXPECT_THAT(broken.error().text(), ::testing::StartsWith("Сервер WebDAV вернул некорректный список: XML"));
}

TEST_F(WebDAVFaultTest, CancellationAbortsRequestsInFlightAndRefusesLaterOnes)
{
    m_proxy->setRules(R"([{"method": "GET", "times": 1, "action": "delay", "delay": 20}])");
    auto const started = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [&] { return m_webdav->downloadImage(std::string(64, 'e')); });
    std::this_thread::sleep_for(300ms);
    m_webdav->cancelActiveRequests();
    auto const result = pending.get();
    auto const elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_THAT(result, FailsWith(ErrorKind::Cancelled));
    EXPECT_LT(elapsed, 10s);

    m_proxy->clearRequests();
    EXPECT_THAT(m_webdav->listSnapshots(), FailsWith(ErrorKind::Cancelled));
    EXPECT_THAT(m_webdav->uploadImage(std::string(64, 'e'), "x"), FailsWith(ErrorKind::Cancelled));
    EXPECT_TRUE(m_proxy->requests().empty());
}

TEST_F(WebDAVFaultTest, CancellationEndsARetryWait)
{
    // Real waits this time: the 2 s wait after the second 503 must end as soon as the scope closes.
    auto const transport = newWebDAV("webdav", m_proxy->url(), m_server->user, m_server->password, m_logger);
    ASSERT_TRUE(transport.has_value());
    m_proxy->setRules(R"([{"method": "GET", "times": 5, "action": "status", "status": 503}])");
    auto const started = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [&] { return (*transport)->download(m_proxy->url() + "x"); });
    std::this_thread::sleep_for(1200ms);
    (*transport)->cancelActiveRequests();
    auto const result = pending.get();
    ASSERT_THAT(result, FailsWith(ErrorKind::Cancelled));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_EQ(requestsMatching("GET").size(), 2u);
}

} // namespace
} // namespace trovefold::cloud
