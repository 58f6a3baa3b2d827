// google_drive_stored_test.cpp: what Drive says it holds: the sizes of the photo listing, and uploads held against
// the size and MD5 that Drive answers it stored (the fake keeps less, or other bytes, when told to).
#include "server/cloud/google_drive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/unit/cloud/google_drive_fixture.h"

namespace trovefold::cloud {
namespace {

class GoogleDriveStoredTest : public GoogleDriveTest { };

constexpr std::string_view FileMarks = R"("appProperties": {"trovefoldOwner": "sync-v3", "trovefoldKind": "file"})";

// Over more than one page, each photo comes with the size Drive holds, an empty file included; nothing but the
// members the listing reads is asked for.
TEST_F(GoogleDriveStoredTest, ThePhotoListingCarriesTheStoredSizesOverEveryPage)
{
    auto const transport = drive();
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    auto const images = folderId("images");
    std::string batch = "[";
    RemoteImages expected;
    for (int i = 0; i < 1200; ++i) {
        std::string const content = i == 0 ? std::string() : std::string(static_cast<std::size_t>(i % 97), 'x');
        auto const hash = hashOf(std::to_string(i));
        expected.emplace(hash, static_cast<std::int64_t>(content.size()));
        batch += (i == 0 ? "" : ",") + std::string(R"({"name": ")") + hash + R"(.bin", "content": ")" + content
            + R"(", "parents": [")" + images + "\"], " + std::string(FileMarks) + "}";
    }
    static_cast<void>(m_fake->addFile(batch + "]"));

    auto const listed = drive()->listImages(); // another run's transport, which knows only the listing
    ASSERT_THAT(listed, IsOk());
    EXPECT_EQ(*listed, expected);
    auto const hashes = transport->listImageHashes();
    ASSERT_THAT(hashes, IsOk());
    EXPECT_EQ(hashes->size(), expected.size());

    std::vector<std::string> pageTokens;
    for (auto const& request : requestsTo(m_fake->requests(), "/drive/v3/files", "GET")) {
        if (request.get("query").get("q").text().find("'" + images + "' in parents") == std::string::npos)
            continue;
        EXPECT_EQ(request.get("query").get("fields").text(), "nextPageToken,files(id,name,size,md5Checksum)");
        pageTokens.emplace_back(request.get("query").get("pageToken").text());
    }
    EXPECT_THAT(pageTokens, ElementsAre("", Not(""), "", Not(""))) << "two listings of two pages each";
}

// A size that is not the documented decimal string is no listing to act on.
TEST_F(GoogleDriveStoredTest, ASizeThatIsNoDecimalStringIsAMalformedListing)
{
    auto const transport = drive();
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    for (std::string_view const size : { R"(12)", R"("-1")", R"("12 bytes")", R"("99999999999999999999")" }) {
        json::Value rule = json::Value::newObject();
        rule.set("method", "GET");
        rule.set("path", "/drive/v3/files?");
        rule.set("status", json::Value::integer(200));
        rule.set("body",
            R"({"files": [{"id": "x", "name": ")" + hashOf("a") + R"(.bin", "size": )" + std::string(size) + "}]}");
        m_fake->setFaults(json::toCompact(json::Value(json::Array { std::move(rule) })));
        EXPECT_THAT(transport->listImages(), FailsWithText("Google Drive вернул некорректный список файлов")) << size;
    }
    m_fake->setFaults("[]");
    EXPECT_THAT(transport->listImages(), IsOk());
}

// Every way content goes up asks for the stored size and MD5 in its answer; an answer that tells fewer bytes or
// other content fails the upload with the file's name, and the next upload without the fault repairs the file.
TEST_F(GoogleDriveStoredTest, AnUploadDriveDidNotKeepWholeFails)
{
    auto const transport = drive();
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    std::string const photo(16, 'p');
    std::string const large(GoogleDrive::MaxSimpleUploadBytes + 1, 'L');
    ASSERT_THAT(transport->uploadSnapshot("desktop-a", "{}"), IsOk()); // the snapshot exists: later ones replace it
    std::string const wrongSize = "Google Drive подтвердил сохранение файла %s, но сохранил %s байт из %s";
    std::string const wrongContent
        = "Google Drive подтвердил сохранение файла %s, но сохранил не то содержимое, что было отправлено";
    struct Case {
        std::string_view what;
        std::string faults;
        std::function<Result<>()> upload;
        std::string message;
    };
    Case const cases[] = {
        { "a new photo, multipart", R"([{"method": "POST", "path": "/upload/", "action": "truncate", "keep": 8}])",
            [&] { return transport->uploadImage(hashOf(photo), photo); },
            formatMessage(wrongSize, { hashOf(photo) + ".bin", "8", "16" }) },
        { "the same photo replaced by media upload", R"([{"method": "PATCH", "action": "corrupt"}])",
            [&] { return transport->uploadImage(hashOf(photo), photo); },
            formatMessage(wrongContent, hashOf(photo) + ".bin") },
        { "a snapshot replaced by media upload, nothing kept",
            R"([{"method": "PATCH", "action": "truncate", "keep": 0}])",
            [&] { return transport->uploadSnapshot("desktop-a", R"({"v":2})"); },
            formatMessage(wrongSize, { "desktop-a.json", "0", "7" }) },
        { "a new large photo, resumable", R"([{"method": "PUT", "action": "truncate", "keep": 1000}])",
            [&] { return transport->uploadImage(hashOf(large), large); },
            formatMessage(wrongSize, { hashOf(large) + ".bin", "1000", std::to_string(large.size()) }) },
        { "the large photo replaced resumably", R"([{"method": "PUT", "action": "corrupt"}])",
            [&] { return transport->uploadImage(hashOf(large), large); },
            formatMessage(wrongContent, hashOf(large) + ".bin") },
    };
    for (auto const& c : cases) {
        m_fake->setFaults(c.faults);
        auto const failed = c.upload();
        ASSERT_FALSE(failed.has_value()) << c.what;
        EXPECT_THAT(failed.error().text(), HasSubstr(c.message)) << c.what;
        m_fake->setFaults("[]");
        EXPECT_THAT(c.upload(), IsOk()) << c.what;
    }
    auto const listed = drive()->listImages(); // another run's transport, which knows only the listing
    ASSERT_THAT(listed, IsOk());
    EXPECT_EQ(*listed, (RemoteImages { { hashOf(photo), std::int64_t(16) }, { hashOf(large), std::ssize(large) } }));
    int uploads = 0;
    auto const requests = m_fake->requests();
    for (auto const& request : requests.array()) {
        if (!request.get("path").text().starts_with("/upload/") || request.get("method").text() == "PUT")
            continue;
        ++uploads;
        EXPECT_EQ(request.get("query").get("fields").text(), "id,size,md5Checksum") << json::toCompact(request);
    }
    EXPECT_EQ(uploads, 11) << "the first snapshot, and each case's two uploads";
    auto const snapshot = trovefold::testing::filesNamed(m_fake->files(), "desktop-a.json");
    ASSERT_EQ(snapshot.size(), 1u);
    EXPECT_EQ(snapshot[0].get("content").text(), R"({"v":2})");
}

// A listing that still shows a replaced photo's old metadata does not undo what the upload's answer confirmed,
// within the transport that uploaded it; another transport (the next run) believes the listing.
TEST_F(GoogleDriveStoredTest, AListingBehindAnUploadKeepsTheSizeTheUploadConfirmed)
{
    auto const transport = drive();
    ASSERT_THAT(transport->ensureSyncFolders(), IsOk());
    std::string const photo(16, 'p');
    ASSERT_THAT(transport->uploadImage(hashOf(photo), photo), IsOk());
    json::Value rule = json::Value::newObject();
    rule.set("method", "GET");
    rule.set("path", "md5Checksum"); // the photo listing's fields, not the searches for the folders
    rule.set("status", json::Value::integer(200));
    rule.set("times", json::Value::integer(2));
    rule.set("body",
        R"({"files": [{"id": "a", "name": ")" + hashOf(photo) + R"(.bin", "size": "5"}, {"id": "b", "name": ")"
            + hashOf("other") + R"(.bin", "size": "3"}]})");
    m_fake->setFaults(json::toCompact(json::Value(json::Array { std::move(rule) })));
    EXPECT_THAT(transport->listImages(),
        ::testing::Optional(
            RemoteImages { { hashOf(photo), std::int64_t(16) }, { hashOf("other"), std::int64_t(3) } }));
    EXPECT_THAT(drive()->listImages(),
        ::testing::Optional(RemoteImages { { hashOf(photo), std::int64_t(5) }, { hashOf("other"), std::int64_t(3) } }));
}

} // namespace
} // namespace trovefold::cloud
