// google_sync_test.cpp: whole synchronisations through Google Drive (the local fake of Drive v3): a photo file that
// Drive holds cut short is uploaded again, and an upload Drive did not keep whole fails the run until a later run
// repairs it.
#include "server/sync/sync_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/cloud/google_drive.h"
#include "server/core/ids.h"
#include "tests/support/google_fake.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/sync/sync_device.h"

namespace trovefold::sync {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using trovefold::testing::FailsWithText;
using trovefold::testing::GoogleFake;
using trovefold::testing::IsOk;

/// A device whose runs go to the Google fake with the account `refreshToken`.
class GoogleDevice : public SyncDevice {
public:
    GoogleDevice(std::filesystem::path const& root, std::string id, GoogleFake const& fake, std::string refreshToken)
        : SyncDevice(root, std::move(id), "google",
              [&fake, refreshToken](
                  std::shared_ptr<cloud::EventLog> log) -> Result<std::shared_ptr<cloud::CloudTransport>> {
                  // The fake's faults are immediate; the waits between attempts have their own tests.
                  cloud::GoogleDriveOptions options;
                  options.wait = [](std::chrono::milliseconds) { };
                  options.jitter = [] { return std::chrono::milliseconds(0); };
                  return cloud::newGoogleDrive(refreshToken, std::move(log), fake.settings(), std::move(options));
              })
    {
    }
};

class GoogleSyncTest : public trovefold::testing::SignedInGoogleFixture {
protected:
    GoogleDevice& device(std::string const& id)
    {
        m_devices.push_back(std::make_unique<GoogleDevice>(m_dir / "devices", id, *m_fake, m_refreshToken));
        return *m_devices.back();
    }

    /// The one file the fake holds under `name`.
    json::Value fileNamed(std::string_view name) const
    {
        auto const found = trovefold::testing::filesNamed(m_fake->files(), name);
        EXPECT_EQ(found.size(), 1u) << name;
        return found.empty() ? json::Value() : found.front();
    }

    std::vector<std::unique_ptr<GoogleDevice>> m_devices;
};

// A photo file that some broken upload left short on Drive: the device that has the photo sees the listed size and
// uploads it again, and another device then gets the whole photo.
TEST_F(GoogleSyncTest, APhotoFileDriveHoldsCutShortIsUploadedAgain)
{
    GoogleDevice& a = device("desktop-a");
    GoogleDevice& b = device("desktop-b");
    a.putItem("box", "Box");
    ASSERT_THAT(a.sync(), IsOk());
    std::string const photo(50'000, 'p');
    auto const name = sha256Hex(photo) + ".bin";
    static_cast<void>(m_fake->addFile(R"({"name": ")" + name + R"(", "content": ")" + photo.substr(0, 20'000)
        + R"(", "parents": [")" + std::string(fileNamed("images").get("id").text())
        + R"("], "appProperties": {"trovefoldOwner": "sync-v3", "trovefoldKind": "file"}})"));

    a.addPhoto("box-1", "box", photo);
    auto const repaired = a.sync();
    ASSERT_THAT(repaired, IsOk());
    EXPECT_EQ(repaired->uploadedImages, 1);
    EXPECT_EQ(fileNamed(name).get("content").text().size(), photo.size());
    EXPECT_THAT(trovefold::testing::readTextFile(a.store().logsDir() / "sync.log"),
        HasSubstr(R"("event":"photo_file_mismatch")"));
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_EQ(b.contents(), a.contents());
    EXPECT_THAT(b.contents(), Contains("photo box-1=" + photo));
}

// Drive answers that it stored a photo cut short, then a snapshot with other content: each run fails with the
// file's name, no snapshot names the photo meanwhile, and the next run without the fault repairs both.
TEST_F(GoogleSyncTest, AnUploadDriveDidNotKeepWholeFailsUntilTheNextRunRepairsIt)
{
    GoogleDevice& a = device("desktop-a");
    GoogleDevice& b = device("desktop-b");
    a.putItem("box", "Box");
    ASSERT_THAT(a.sync(), IsOk());

    std::string const photo = "photo of the box";
    a.addPhoto("box-1", "box", photo);
    m_fake->setFaults(R"([{"method": "POST", "path": "/upload/", "action": "truncate", "keep": 5}])");
    EXPECT_THAT(a.sync(),
        FailsWithText(formatMessage("%s подтвердил сохранение файла %s, но сохранил %s байт из %s. Возможно, хранилище "
                                    "заполнено или папка доступна только для чтения",
            { "Google Drive", sha256Hex(photo) + ".bin", "5", "16" })));
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_FALSE(b.store().snapshot()->photos.contains("box-1")) << "no snapshot names a file the cloud lacks";
    m_fake->setFaults("[]");
    auto const retried = a.sync();
    ASSERT_THAT(retried, IsOk());
    EXPECT_EQ(retried->uploadedImages, 1);

    a.putItem("box", "Big box");
    m_fake->setFaults(R"([{"method": "PATCH", "path": ")" + std::string(fileNamed("desktop-a.json").get("id").text())
        + R"(", "action": "corrupt"}])");
    EXPECT_THAT(a.sync(),
        FailsWithText(formatMessage("%s подтвердил сохранение файла %s, но сохранил не то содержимое, что было "
                                    "отправлено (контрольная сумма MD5 не совпадает)",
            { "Google Drive", "desktop-a.json" })));
    m_fake->setFaults("[]");
    ASSERT_THAT(a.sync(), IsOk());
    ASSERT_THAT(b.sync(), IsOk());
    EXPECT_EQ(b.contents(), a.contents());
    EXPECT_THAT(b.contents(), Contains("photo box-1=" + photo));
    EXPECT_THAT(b.contents(), Contains("item box=Big box"));
}

} // namespace
} // namespace trovefold::sync
