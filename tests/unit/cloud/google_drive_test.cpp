// google_drive_test.cpp: the Google Drive transport against the local fake of Drive v3 and the OAuth token
// endpoint (tests/support/google_fake.py), which refuses whatever the real service would refuse.
#include "server/cloud/google_drive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "tests/unit/cloud/google_drive_fixture.h"

namespace trovefold::cloud {
namespace {

TEST_F(GoogleDriveTest, BuildsTheMarkedTreeOnceAndFindsItAgain)
{
    auto const first = drive();
    ASSERT_THAT(first->ensureSyncFolders(), IsOk());
    auto const files = m_fake->files();
    struct Expected {
        std::string_view name, kind, parent;
    };
    for (auto const& [name, kind, parent] :
        { Expected { "Trovefold", "visible-root", "" }, Expected { "sync-v3", "sync-root", "Trovefold" },
            Expected { "devices", "devices", "sync-v3" }, Expected { "images", "images", "sync-v3" } }) {
        auto const found = trovefold::testing::filesNamed(files, name);
        ASSERT_EQ(found.size(), 1u) << name;
        EXPECT_EQ(found[0].get("mimeType").text(), FolderMime);
        EXPECT_EQ(found[0].get("appProperties").get("trovefoldOwner").text(), "sync-v3");
        EXPECT_EQ(found[0].get("appProperties").get("trovefoldKind").text(), kind);
        auto const expectedParent = parent.empty() ? std::string("root") : folderId(parent);
        EXPECT_EQ(found[0].get("parents").array().at(0).text(), expectedParent) << name;
    }
    // Folders are metadata-only: each is one JSON POST to the metadata URI, none goes through the upload URI.
    auto const creations = requestsTo(m_fake->requests(), "/drive/v3/files", "POST");
    ASSERT_EQ(creations.size(), 4u);
    for (auto const& creation : creations) {
        EXPECT_EQ(creation.get("contentType").text(), "application/json; charset=utf-8");
        EXPECT_EQ(creation.get("query").get("fields").text(), "id");
    }
    EXPECT_TRUE(requestsTo(m_fake->requests(), "/upload/drive/v3/files", "POST").empty());
    // A second transport (another run, another device) finds the same tree instead of creating one.
    ASSERT_THAT(drive()->test(), IsOk());
    EXPECT_EQ(m_fake->files().array().size(), 4u);
    // Known ids are not searched again within one transport.
    auto const before = requestsTo(m_fake->requests(), "/drive/v3/files").size();
    ASSERT_THAT(first->ensureSyncFolders(), IsOk());
    EXPECT_EQ(requestsTo(m_fake->requests(), "/drive/v3/files").size(), before);
}

TEST_F(GoogleDriveTest, SnapshotsAndPhotosMakeTheRoundTrip)
{
    auto const transport = drive();
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    ASSERT_THAT(transport->uploadSnapshot("desktop-a/b c", R"({"v":1})"), IsOk());
    ASSERT_THAT(transport->uploadSnapshot("desktop-a/b c", R"({"v":2})"), IsOk()); // replaced, not duplicated
    std::string const photo("\x89PNG\r\n\x1a\n\0binary", 15); // the NUL inside, not the terminating one
    auto const hash = hashOf(photo);
    ASSERT_THAT(transport->uploadImage(hash, photo), IsOk());

    auto const snapshots = transport->listSnapshots();
    ASSERT_THAT(snapshots, IsOk());
    ASSERT_EQ(snapshots->size(), 1u);
    EXPECT_EQ((*snapshots)[0].name, "desktop-a_b_c.json");
    EXPECT_TRUE((*snapshots)[0].url.starts_with("drive://"));
    auto const downloaded = transport->download((*snapshots)[0].url);
    ASSERT_THAT(downloaded, IsOk());
    EXPECT_EQ(*downloaded, R"({"v":2})");

    auto const hashes = transport->listImageHashes();
    ASSERT_THAT(hashes, IsOk());
    EXPECT_THAT(*hashes, ElementsAre(hash));
    auto const image = transport->downloadImage(hash);
    ASSERT_THAT(image, IsOk());
    ASSERT_TRUE(image->has_value());
    EXPECT_EQ(**image, photo);
    auto const missing = transport->downloadImage(hashOf("nothing"));
    ASSERT_THAT(missing, IsOk());
    EXPECT_FALSE(missing->has_value());

    auto const files = m_fake->files();
    auto const snapshot = trovefold::testing::filesNamed(files, "desktop-a_b_c.json");
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].get("mimeType").text(), "application/json; charset=utf-8");
    EXPECT_EQ(snapshot[0].get("appProperties").get("trovefoldKind").text(), "file");
    EXPECT_EQ(snapshot[0].get("parents").array().at(0).text(), folderId("devices"));
    auto const stored = trovefold::testing::filesNamed(files, hash + ".bin");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].get("mimeType").text(), "application/octet-stream");
    EXPECT_EQ(stored[0].get("parents").array().at(0).text(), folderId("images"));
    // The second snapshot upload replaced the content through the media endpoint.
    std::string const snapshotPath = "/upload/drive/v3/files/" + std::string(snapshot[0].get("id").text());
    EXPECT_EQ(requestsTo(m_fake->requests(), snapshotPath, "PATCH").size(), 1u);
}

TEST_F(GoogleDriveTest, ListingsKeepOnlyTheirOwnKindOfName)
{
    auto const transport = drive();
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    auto const marks = R"("appProperties": {"trovefoldOwner": "sync-v3", "trovefoldKind": "file"})";
    auto const devices = folderId("devices");
    auto const images = folderId("images");
    auto const upper = std::string(64, 'A');
    static_cast<void>(m_fake->addFile("[" + std::string(R"({"name": "B.JSON", "parents": [")") + devices + "\"], "
        + marks + "}," + R"({"name": "notes.txt", "parents": [")" + devices + "\"], " + marks + "}," + R"({"name": ")"
        + upper + R"(.BIN", "parents": [")" + images + "\"], " + marks + "}," + R"({"name": "x.bin", "parents": [")"
        + images + "\"], " + marks + "}," + R"({"name": "unmarked.json", "parents": [")" + devices + "\"]}," +
        // Made by another application: invisible under the drive.file scope.
        R"({"name": "other.json", "otherClient": true, "parents": [")" + devices + "\"], " + marks + "}]"));
    auto const snapshots = transport->listSnapshots();
    ASSERT_THAT(snapshots, IsOk());
    ASSERT_EQ(snapshots->size(), 1u);
    EXPECT_EQ((*snapshots)[0].name, "B.JSON");
    auto const hashes = transport->listImageHashes();
    ASSERT_THAT(hashes, IsOk());
    EXPECT_THAT(*hashes, ElementsAre(std::string(64, 'a')));
}

TEST_F(GoogleDriveTest, ATreeOfAnotherApplicationIsInvisibleAndDuplicatesStopTheSync)
{
    // Another client's marked tree cannot be seen, so it neither counts as ours nor as a duplicate.
    static_cast<void>(
        m_fake->addFile(R"({"name": "Trovefold", "otherClient": true, "mimeType": ")" + std::string(FolderMime)
            + R"(", "appProperties": {"trovefoldOwner": "sync-v3", "trovefoldKind": "visible-root"}})"));
    ASSERT_THAT(drive()->ensureSyncFolders(), IsOk());
    static_cast<void>(m_fake->addFile(R"({"name": "devices", "mimeType": ")" + std::string(FolderMime)
        + R"(", "parents": [")" + folderId("sync-v3")
        + R"("], "appProperties": {"trovefoldOwner": "sync-v3", "trovefoldKind": "devices"}})"));
    EXPECT_THAT(drive()->ensureSyncFolders(),
        FailsWithText("найдено несколько помеченных папок Trovefold (devices); синхронизация остановлена во "
                      "избежание выбора неверной базы"));
}

TEST_F(GoogleDriveTest, NamesWithQuotesAndBackslashesAreSearchedEscaped)
{
    auto const transport = drive();
    std::string const name = R"(It's a \ folder)";
    auto const created = transport->ensureMarkedFolder("root", name, "devices");
    ASSERT_THAT(created, IsOk());
    // Without the escapes the fake refuses the search with 400, as Drive does.
    auto const found = transport->ensureMarkedFolder("root", name, "devices");
    ASSERT_THAT(found, IsOk());
    EXPECT_EQ(*found, *created);
    auto const lists = requestsTo(m_fake->requests(), "/drive/v3/files", "GET");
    ASSERT_FALSE(lists.empty());
    EXPECT_THAT(lists.back().get("query").get("q").text(), HasSubstr(R"(name = 'It\'s a \\ folder')"));
}

TEST_F(GoogleDriveTest, QuotingAndQueries)
{
    struct Case {
        std::string_view in, out;
    };
    for (auto const& [in, out] : { Case { "plain", "plain" }, Case { "it's", R"(it\'s)" }, Case { R"(a\b)", R"(a\\b)" },
             Case { R"(\')", R"(\\\')" } }) {
        EXPECT_EQ(driveQuote(in), out) << in;
    }
    EXPECT_EQ(markedFolderQuery("p'1", "devices", "devices"),
        "trashed = false and mimeType = 'application/vnd.google-apps.folder' and name = 'devices' and appProperties "
        "has { key='trovefoldOwner' and value='sync-v3' } and appProperties has { key='trovefoldKind' and "
        "value='devices' } and 'p\\'1' in parents");
    EXPECT_THAT(markedFolderQuery("", "Trovefold", "visible-root"), Not(HasSubstr("in parents")));
}

TEST_F(GoogleDriveTest, ThreePagesOfAThousandForTwentyFiveHundredFiles)
{
    auto const transport = drive();
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    auto const images = folderId("images");
    std::string batch = "[";
    std::set<std::string> expected;
    for (int i = 0; i < 2500; ++i) {
        auto const hash = hashOf(std::to_string(i));
        expected.insert(hash);
        batch += (i == 0 ? "" : ",") + std::string(R"({"name": ")") + hash + R"(.bin", "parents": [")" + images
            + R"("], "appProperties": {"trovefoldOwner": "sync-v3", "trovefoldKind": "file"}})";
    }
    static_cast<void>(m_fake->addFile(batch + "]"));
    auto const hashes = transport->listImageHashes();
    ASSERT_THAT(hashes, IsOk());
    EXPECT_EQ(*hashes, expected);
    std::vector<std::string> pageTokens;
    for (auto const& request : requestsTo(m_fake->requests(), "/drive/v3/files", "GET")) {
        if (request.get("query").get("q").text().find("'" + images + "' in parents") == std::string::npos)
            continue;
        EXPECT_EQ(request.get("query").get("pageSize").text(), "1000");
        pageTokens.emplace_back(request.get("query").get("pageToken").text());
    }
    EXPECT_THAT(pageTokens, ElementsAre("", Not(""), Not("")));
}

TEST_F(GoogleDriveTest, BadAnswersAreClearErrors)
{
    {
        // A listing that never ends its paging is cut off.
        m_fake->configure(R"({"endlessPaging": true})");
        GoogleDriveOptions options;
        options.maxListPages = 5;
        EXPECT_THAT(drive(std::move(options))->ensureSyncFolders(),
            FailsWithText("Google Drive вернул некорректный список файлов"));
        EXPECT_EQ(requestsTo(m_fake->requests(), "/drive/v3/files", "GET").size(), 5u);
        m_fake->configure(R"({"endlessPaging": false})");
    }
    struct Case {
        std::string faults;
        std::string message;
    };
    for (auto const& [faults, message] :
        {
            Case { R"([{"method": "GET", "path": "/drive/v3/files?", "status": 200, "body": "<html>"}])",
                "Google Drive вернул некорректный список файлов" },
            Case {
                R"([{"method": "GET", "path": "/drive/v3/files?", "status": 200, "body": "{\"files\": [{\"name\": 1}]}"}])",
                "Google Drive вернул некорректный список файлов" },
            Case {
                R"([{"method": "POST", "path": "/drive/v3/files?fields=id", "status": 200, "body": "{\"id\": \"  \"}"}])",
                "Google Drive не вернул ID созданного файла" },
            Case { R"([{"method": "POST", "path": "/token", "status": 200, "body": "not json"}])",
                "Google вернул некорректный ответ OAuth" },
            Case { R"([{"method": "POST", "path": "/token", "status": 400, "body": "{\"error\": \"invalid_grant\"}"}])",
                "Google OAuth: invalid_grant" },
            Case { R"([{"method": "POST", "path": "/token", "status": 502, "body": "{}"}])", "Google OAuth: HTTP 502" },
        }) {
        m_fake->setFaults(faults);
        EXPECT_THAT(drive()->ensureSyncFolders(), FailsWithText(message)) << faults;
    }
    m_fake->setFaults("[]");
    EXPECT_TRUE(m_fake->files().array().empty()) << "nothing may be created from a refused answer";
}

TEST_F(GoogleDriveTest, TokenIsRefreshedOnlyWithinTheLastMinute)
{
    struct Case {
        std::chrono::seconds leftBeforeExpiry;
        bool refreshed;
    };
    for (auto const& [left, refreshed] : { Case { 61s, false }, Case { 59s, true } }) {
        auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        GoogleDriveOptions options;
        options.now = [clock] { return *clock; };
        auto const transport = drive(std::move(options));
        auto const before = tokenRequests();
        ASSERT_THAT(transport->token(), IsOk());
        EXPECT_EQ(tokenRequests(), before + 1) << "the first request always refreshes";
        *clock += GoogleDrive::DefaultTokenLifetime - left; // the fake grants 3600 s
        ASSERT_THAT(transport->token(), IsOk());
        EXPECT_EQ(tokenRequests(), before + 1 + (refreshed ? 1 : 0)) << left.count() << " s left";
    }
}

TEST_F(GoogleDriveTest, RefusedRefreshTokenFailsAtOnceWithTheOAuthMessage)
{
    m_fake->revokeRefreshTokens();
    auto const before = tokenRequests();
    EXPECT_THAT(drive()->ensureSyncFolders(), FailsWithText("Google OAuth: Token has been expired or revoked."));
    EXPECT_EQ(tokenRequests(), before + 1) << "a refused refresh is not repeated";
    EXPECT_TRUE(m_waits.waits.empty());
}

TEST_F(GoogleDriveTest, UnauthorizedGetRefreshesAndRetriesButPostFailsAtOnce)
{
    auto const transport = drive();
    ASSERT_THAT(transport->token(), IsOk());
    auto const tokensBefore = tokenRequests();
    m_fake->setFaults(R"([{"method": "GET", "path": "/drive/v3/files?", "times": 1, "status": 401,
        "contentType": "application/json", "body": "{\"error\": {\"code\": 401, \"message\": \"Invalid Credentials\"}}"}])");
    ASSERT_THAT(transport->listFiles("trashed = false"), IsOk());
    EXPECT_EQ(tokenRequests(), tokensBefore + 1) << "the 401 dropped the cached token";
    EXPECT_THAT(m_waits.waits, ElementsAre(750));

    m_fake->setFaults(R"([{"method": "POST", "path": "/drive/v3/files?", "times": 3, "status": 401, "body": ""}])");
    EXPECT_THAT(transport->createDriveEntry("root", "x", FolderMime, "devices", {}),
        FailsWithText("Google Drive HTTP 401: Unauthorized"));
    EXPECT_EQ(requestsTo(m_fake->requests(), "/drive/v3/files", "POST").size(), 1u);
}

TEST_F(GoogleDriveTest, StatusErrorsAndRetries)
{
    auto const transport = drive();
    auto const id = m_fake->addFile(R"({"name": "a.json", "content": "payload"})");
    auto const url = "drive://" + id;
    auto const path = "/drive/v3/files/" + id;
    struct Case {
        std::string faults;
        bool succeeds;
        std::string message;
        std::vector<std::int64_t> waits;
    };
    for (auto const& c :
        {
            Case {
                R"([{"path": "/files/ID", "status": 403, "contentType": "application/json", "body": "{\"error\": {\"code\": 403, \"message\": \" The user has exceeded their Drive storage quota \"}}"}])",
                false, "Google Drive HTTP 403: The user has exceeded their Drive storage quota", {} },
            Case { R"([{"path": "/files/ID", "status": 404, "body": "<html>gone</html>"}])", false,
                "Google Drive HTTP 404: Not Found", {} },
            Case { R"([{"path": "/files/ID", "times": 2, "status": 503, "body": ""}])", true, "", { 750, 2000 } },
            Case { R"([{"path": "/files/ID", "times": 1, "action": "garbage"}])", true, "", { 750 } },
            Case { R"([{"path": "/files/ID", "times": 3, "status": 502, "body": ""}])", false,
                "Google Drive HTTP 502: Bad Gateway", { 750, 2000 } },
        }) {
        auto faults = c.faults;
        faults.replace(faults.find("ID"), 2, id);
        m_fake->setFaults(faults);
        m_waits.waits.clear();
        auto const before = requestsTo(m_fake->requests(), path).size();
        auto const result = transport->download(url);
        if (c.succeeds) {
            ASSERT_THAT(result, IsOk()) << c.faults;
            EXPECT_EQ(*result, "payload");
        } else {
            EXPECT_THAT(result, FailsWithText(c.message)) << c.faults;
        }
        EXPECT_EQ(m_waits.waits, c.waits) << c.faults;
        EXPECT_EQ(requestsTo(m_fake->requests(), path).size(), before + c.waits.size() + 1) << c.faults;
    }
}

TEST_F(GoogleDriveTest, StatusTextsWithoutAService)
{
    struct Case {
        int status;
        std::string_view body, text;
    };
    for (auto const& [status, body, text] : {
             Case { 403, R"({"error": {"message": "Rate Limit Exceeded"}})",
                 "Google Drive HTTP 403: Rate Limit Exceeded" },
             Case { 403, R"({"error": {"message": "   "}})", "Google Drive HTTP 403: Forbidden" },
             Case { 404, "", "Google Drive HTTP 404: Not Found" },
             Case { 500, R"({"error": "flat"})", "Google Drive HTTP 500: Internal Server Error" },
             Case { 503, "[1, 2]", "Google Drive HTTP 503: Service Unavailable" },
             Case { 406, "", "Google Drive HTTP 406: Not Acceptable" },
             Case { 422, "", "Google Drive HTTP 422: Unprocessable Content" },
             Case { 431, "", "Google Drive HTTP 431: Request Header Fields Too Large" },
             Case { 451, "", "Google Drive HTTP 451: Unavailable For Legal Reasons" },
             Case { 505, "", "Google Drive HTTP 505: HTTP Version Not Supported" },
             Case { 499, "", "Google Drive HTTP 499: Client Error" },
             Case { 599, "", "Google Drive HTTP 599: Server Error" },
         }) {
        auto const error = googleDriveHTTPError(status, body);
        EXPECT_EQ(error.text(), text) << body;
        EXPECT_EQ(error.kind(), ErrorKind::Plain) << "not a WebDAV status error: no WebDAV wording may replace it";
    }
}

TEST_F(GoogleDriveTest, BadIdentifiersAndHashesAreRefusedWithoutARequest)
{
    auto const transport = drive();
    auto const before = m_fake->requests().array().size();
    for (auto const url : { "drive://", "https://dav.example.com/trovefold/sync-v3/devices/a.json", "", "Drive://x" })
        EXPECT_THAT(transport->download(url), FailsWithText("некорректный идентификатор файла Google Drive")) << url;
    for (std::string const& hash : { std::string("abc"), "g" + std::string(63, '0'), std::string(65, '0') }) {
        EXPECT_THAT(transport->uploadImage(hash, "x"), FailsWithText("invalid SHA-256"));
        EXPECT_THAT(transport->downloadImage(hash), FailsWithText("invalid SHA-256"));
        EXPECT_THAT(transport->deleteImage(hash), FailsWithText("invalid SHA-256"));
    }
    // Photo files on Drive are never deleted: a valid hash succeeds without any request.
    EXPECT_THAT(transport->deleteImage(hashOf("photo")), IsOk());
    EXPECT_EQ(m_fake->requests().array().size(), before);
}

TEST_F(GoogleDriveTest, CancellationAbortsTheRequestInFlightAndEveryLaterOne)
{
    // The fake holds the listing's answer back far longer than an aborted transfer takes to end.
    constexpr auto AnswerDelay = 20s;
    auto const transport = newGoogleDrive(m_refreshToken, m_log, m_fake->settings());
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    auto const listings = [&] { return requestsTo(m_fake->requests(), "/drive/v3/files", "GET").size(); };
    auto const listed = listings();
    m_fake->setFaults(R"([{"method": "GET", "path": "/drive/v3/files?", "action": "delay", "delay": )"
        + std::to_string(AnswerDelay.count()) + "}]");
    auto pending = std::async(std::launch::async, [&] { return transport->listSnapshots(); });
    // Cancelled once the fake has the request: in flight, and counted before the later calls are.
    ASSERT_TRUE(eventually([&] { return listings() > listed; })) << "the listing never reached the fake";
    auto const cancelledAt = std::chrono::steady_clock::now();
    transport->cancelActiveRequests();
    auto const result = pending.get();
    EXPECT_THAT(result, FailsWith(ErrorKind::Cancelled));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, AnswerDelay) << "the call waited for the answer";
    auto const before = m_fake->requests().array().size();
    EXPECT_THAT(transport->download("drive://x"), FailsWith(ErrorKind::Cancelled));
    EXPECT_EQ(m_fake->requests().array().size(), before);

    // A wait between attempts ends with the cancellation too: here the half minute a rate limit asked for.
    constexpr auto RetryAfter = 30s;
    auto const waiting = newGoogleDrive(m_refreshToken, m_log, m_fake->settings());
    m_fake->setFaults(R"([{"method": "GET", "path": "/drive/v3/files?", "times": 1, "status": 429, "body": "",
        "headers": {"Retry-After": ")"
        + std::to_string(RetryAfter.count()) + "\"}}]");
    auto retrying = std::async(std::launch::async, [&] { return waiting->listSnapshots(); });
    ASSERT_TRUE(eventually([&] {
        auto const events = m_log->events();
        return std::ranges::any_of(events, [](RecordedEvent const& event) {
            return event.name == "google_drive_response_failed" && int64Val(*event.fields.find("status")) == 429;
        });
    })) << "the rate limit was never answered";
    auto const waitCancelledAt = std::chrono::steady_clock::now();
    waiting->cancelActiveRequests();
    EXPECT_THAT(retrying.get(), FailsWith(ErrorKind::Cancelled));
    EXPECT_LT(std::chrono::steady_clock::now() - waitCancelledAt, RetryAfter) << "the wait ran its course";
}

TEST_F(GoogleDriveTest, EightParallelUploadsShareOneTokenRefresh)
{
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    GoogleDriveOptions options;
    options.now = [clock] { return *clock; };
    auto const transport = drive(std::move(options));
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    // Every worker finds the cached token expired at once; the lock makes them wait for a single refresh.
    *clock += GoogleDrive::DefaultTokenLifetime;
    auto const tokensBefore = tokenRequests();
    std::vector<std::string> photos;
    for (int i = 0; i < 16; ++i)
        photos.push_back("photo " + std::to_string(i));
    std::atomic<std::size_t> next { 0 };
    std::atomic<int> failures { 0 };
    std::vector<std::thread> workers;
    for (int worker = 0; worker < transport->photoUploadConcurrency().value_or(1); ++worker) {
        workers.emplace_back([&] {
            for (auto i = next++; i < photos.size(); i = next++) {
                if (!transport->uploadImage(hashOf(photos[i]), photos[i]))
                    ++failures;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(workers.size(), 8u);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(tokenRequests(), tokensBefore + 1);
    auto const hashes = transport->listImageHashes();
    ASSERT_THAT(hashes, IsOk());
    EXPECT_EQ(hashes->size(), photos.size());
}

TEST_F(GoogleDriveTest, EveryRequestIsLoggedWithoutQueriesOrTokens)
{
    auto const transport = drive();
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    m_fake->setFaults(R"([{"method": "GET", "path": "/drive/v3/files?", "times": 1, "status": 500, "body": ""},
        {"method": "GET", "path": "/drive/v3/files?", "times": 1, "action": "garbage"}])");
    ASSERT_THAT(transport->listSnapshots(), IsOk());
    std::vector<std::string> names;
    auto const events = m_log->events();
    for (auto const& event : events) {
        names.push_back(event.name);
        auto const text = json::toCompact(json::Value(event.fields));
        EXPECT_THAT(text, Not(HasSubstr(m_refreshToken)));
        EXPECT_THAT(text, Not(HasSubstr("ya29.")));
        EXPECT_THAT(text, Not(HasSubstr("?")));
        EXPECT_TRUE(event.fields.has("method") && event.fields.has("target") && event.fields.has("attempt"))
            << event.name;
    }
    auto const tail = std::vector<std::string>(names.end() - 6, names.end());
    EXPECT_THAT(tail,
        ElementsAre("google_drive_request_started", "google_drive_response_failed", "google_drive_request_started",
            "google_drive_request_failed", "google_drive_request_started", "google_drive_response"));
    auto const& last = events.back().fields;
    EXPECT_EQ(last.find("target")->text(), m_fake->url() + "/drive/v3/files");
    EXPECT_EQ(int64Val(*last.find("attempt")), 3);
    EXPECT_EQ(int64Val(*last.find("status")), 200);
    EXPECT_TRUE(last.has("durationMs") && last.has("downloadBytes"));
}

TEST_F(GoogleDriveTest, TrashedFilesAndFoldersAreNotOurs)
{
    auto const marks = [](std::string_view kind) {
        return R"("appProperties": {"trovefoldOwner": "sync-v3", "trovefoldKind": ")" + std::string(kind) + R"("})";
    };
    static_cast<void>(m_fake->addFile(R"({"name": "Trovefold", "trashed": true, "mimeType": ")"
        + std::string(FolderMime) + R"(", )" + marks("visible-root") + "}"));
    auto const transport = drive();
    // A marked root in the trash is neither used nor a duplicate: a new tree is made beside it.
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    EXPECT_EQ(trovefold::testing::filesNamed(m_fake->files(), "Trovefold").size(), 2u);
    static_cast<void>(m_fake->addFile(R"({"name": "old.json", "trashed": true, "content": "{}", "parents": [")"
        + folderId("devices") + R"("], )" + marks("file") + "}"));
    auto const snapshots = transport->listSnapshots();
    ASSERT_THAT(snapshots, IsOk());
    EXPECT_TRUE(snapshots->empty());
    // An upload of the same name creates a new file rather than writing into the trashed one.
    ASSERT_THAT(transport->uploadSnapshot("old", R"({"v":1})"), IsOk());
    auto const old = trovefold::testing::filesNamed(m_fake->files(), "old.json");
    ASSERT_EQ(old.size(), 2u);
    EXPECT_NE(old[0].get("trashed").boolean(), old[1].get("trashed").boolean());
}

} // namespace
} // namespace trovefold::cloud
