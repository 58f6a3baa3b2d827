// photos_api_test.cpp: uploading, serving and deleting photos through a real TrovefoldServer process on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/json.h"
#include "server/core/values.h"
#include "server/inventory/image_codecs.h"
#include "tests/api/running_server.h"
#include "tests/support/hostile_images.h"

#include <chrono>
#include <fstream>
#include <future>

namespace trovefold::testing {
namespace {

std::string base64(std::string_view bytes)
{
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char const c : bytes) {
        bits = (bits << 8U) | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += Alphabet[(bits >> static_cast<unsigned>(count)) & 63U];
        }
    }
    if (count > 0)
        out += Alphabet[(bits << static_cast<unsigned>(6 - count)) & 63U];
    while (out.size() % 4 != 0)
        out += '=';
    return out;
}

TEST(PhotosApi, AddShowAndDeleteAPhoto)
{
    RunningServer server;
    ASSERT_TRUE(server.ready());
    std::uint16_t const port = server.port();
    std::string const token = server.token();
    std::vector<std::pair<std::string, std::string>> const auth
        = { { "X-Trovefold-Token", token }, { "Content-Type", "application/json" } };

    auto created = httpRequest(port, "POST", "/api/items", auth, R"({"name":"Лампа"})");
    ASSERT_TRUE(created.has_value());
    ASSERT_EQ(created->status, 201) << created->body;
    std::string const itemId = stringVal(json::parse(created->body).value_or(json::Value()).get("id"));

    auto notList = httpRequest(port, "POST", "/api/items/" + itemId + "/photos", auth, R"({"photos":"abc"})");
    ASSERT_TRUE(notList.has_value());
    EXPECT_EQ(notList->status, 400);
    EXPECT_THAT(notList->body, ::testing::HasSubstr("photos должно быть массивом"));

    // "GIF87a" followed by junk is no photo: refused, not stored as a picture nobody can see.
    auto junk = httpRequest(port, "POST", "/api/items/" + itemId + "/photos", auth,
        R"({"photos":["data:image/gif;base64,R0lGODdhLW5vdC1yZWFsbHktYS1naWY="]})");
    ASSERT_TRUE(junk.has_value());
    EXPECT_EQ(junk->status, 400);
    EXPECT_THAT(junk->body, ::testing::HasSubstr("Файл не является фотографией или повреждён"));

    // A real GIF is prepared like every photo: stored and served as a JPEG.
    auto added = httpRequest(port, "POST", "/api/items/" + itemId + "/photos", auth,
        R"({"photos":["data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="]})");
    ASSERT_TRUE(added.has_value());
    ASSERT_EQ(added->status, 201) << added->body;
    json::Value const photos = json::parse(added->body).value_or(json::Value()).get("photos");
    ASSERT_TRUE(photos.isArray());
    ASSERT_EQ(photos.array().size(), 1U);
    std::string const photoId = stringVal(photos.array().front().get("id"));
    EXPECT_EQ(stringVal(photos.array().front().get("itemId")), itemId);

    auto shown = httpRequest(port, "GET", "/api/photo/" + photoId);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->status, 200);
    EXPECT_EQ(shown->body.substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(shown->header("Content-Type").value_or(""), "image/jpeg");
    EXPECT_EQ(shown->header("Cache-Control").value_or(""), "private, max-age=300");

    auto detail = httpRequest(port, "GET", "/api/items/" + itemId);
    ASSERT_TRUE(detail.has_value());
    EXPECT_THAT(detail->body, ::testing::HasSubstr(stringVal(photos.array().front().get("imageHash"))));

    auto deleted = httpRequest(port, "DELETE", "/api/photos/" + photoId, auth);
    ASSERT_TRUE(deleted.has_value());
    EXPECT_EQ(deleted->status, 200);
    EXPECT_TRUE(boolVal(json::parse(deleted->body).value_or(json::Value()).get("ok")));

    for (std::string const& id : { photoId, std::string("no-such-photo"), std::string("a/b") }) {
        auto gone = httpRequest(port, "GET", "/api/photo/" + id);
        ASSERT_TRUE(gone.has_value());
        EXPECT_EQ(gone->status, 404) << id;
        EXPECT_THAT(gone->body, ::testing::HasSubstr("Фотография не найдена")) << id;
    }
    auto unknown = httpRequest(port, "DELETE", "/api/photos/no-such-photo", auth);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->status, 400);
    EXPECT_THAT(unknown->body, ::testing::HasSubstr("Фотография не найдена"));
}

TEST(PhotosApi, UploadFollowsThePhotoQualityChosenInTheSettings)
{
    RunningServer server;
    ASSERT_TRUE(server.ready());
    std::uint16_t const port = server.port();
    std::string const token = server.token();
    std::vector<std::pair<std::string, std::string>> const auth
        = { { "X-Trovefold-Token", token }, { "Content-Type", "application/json" } };
    auto created = httpRequest(port, "POST", "/api/items", auth, R"({"name":"Картина"})");
    ASSERT_TRUE(created.has_value());
    ASSERT_EQ(created->status, 201) << created->body;
    std::string const itemId = stringVal(json::parse(created->body).value_or(json::Value()).get("id"));

    inventory::RgbaImage image { .width = 1600, .height = 16, .pixels = {}, .reservation = {} };
    image.pixels.resize(std::size_t { 1600 } * 16 * 4);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>((i * 7) / 4096);
    auto png = inventory::encodePNG(image);
    ASSERT_TRUE(png.has_value());
    std::string const body = R"({"photos":[")" + base64(*png) + R"("]})";

    // The longer side is capped per profile: economy 960, standard 1280, high 1920 (so 1600 stays).
    struct Case {
        char const* quality;
        int width;
        int height;
    };
    for (Case const c : { Case { "economy", 960, 9 }, Case { "high", 1600, 16 }, Case { "standard", 1280, 12 } }) {
        auto saved = httpRequest(
            port, "POST", "/api/preferences", auth, std::string(R"({"photoQuality":")") + c.quality + R"("})");
        ASSERT_TRUE(saved.has_value());
        ASSERT_EQ(saved->status, 200) << saved->body;
        auto added = httpRequest(port, "POST", "/api/items/" + itemId + "/photos", auth, body);
        ASSERT_TRUE(added.has_value());
        ASSERT_EQ(added->status, 201) << added->body;
        std::string const photoId
            = stringVal(json::parse(added->body).value_or(json::Value()).get("photos").array().front().get("id"));
        auto shown = httpRequest(port, "GET", "/api/photo/" + photoId);
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->header("Content-Type").value_or(""), "image/jpeg") << c.quality;
        auto decoded = inventory::decodeJPEG(shown->body);
        ASSERT_TRUE(decoded.has_value()) << c.quality;
        EXPECT_EQ(decoded->width, c.width) << c.quality;
        EXPECT_EQ(decoded->height, c.height) << c.quality;
    }
}

/// The peak resident memory of a process so far, in bytes (its VmHWM).
std::size_t peakMemoryOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024;
    }
    ADD_FAILURE() << "no VmHWM for " << pid;
    return 0;
}

class HostilePhotosApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.ready());
        auto created = m_server.call("POST", "/api/items", R"({"name":"Коробка"})");
        ASSERT_EQ(created.status, 201) << created.body;
        m_itemId = stringVal(json::parse(created.body).value_or(json::Value()).get("id"));
    }
    RawResponse upload(
        std::string_view mime, std::string const& bytes, std::chrono::milliseconds patience = std::chrono::seconds(20))
    {
        auto response = httpRequest(m_server.port(), "POST", "/api/items/" + m_itemId + "/photos",
            { { "X-Trovefold-Token", m_server.token() } },
            R"({"photos":["data:)" + std::string(mime) + ";base64," + base64(bytes) + R"("]})", patience);
        EXPECT_TRUE(response.has_value()) << "no answer to an upload within " << patience.count() << " ms";
        return response.value_or(RawResponse {});
    }

    RunningServer m_server;
    std::string m_itemId;
};

TEST_F(HostilePhotosApi, AJpegOfThousandsOfEmptyScansIsRefusedLikeAnyUndecodablePhoto)
{
    // About 200 KB; decoding every one of its scans would take minutes of processor time.
    auto const refused = upload("image/jpeg", progressiveJpegWithEmptyScans(3000, 3000, 20000));
    EXPECT_EQ(refused.status, 400);
    EXPECT_THAT(refused.body, ::testing::HasSubstr("Файл не является фотографией или повреждён"));
    EXPECT_EQ(m_server.call("GET", "/api/items/" + m_itemId).status, 200);
}

TEST_F(HostilePhotosApi, ParallelGifBombsStayWithinTheSharedDecodeBudget)
{
    // Each declares a 10000 x 10000 frame, 400 MB of raster, with 12 KB of data: enough to pass the data check,
    // so the raster is really allocated. Eight at once took 3.1 GiB before decodes shared one budget; one at a
    // time stays near 0.5 GiB.
    // The decodes take turns within the budget, each waiting up to a minute for its turn: the last answer comes after
    // the others' decoding, which a loaded machine (and the sanitizers) can stretch past the usual 20 s.
    std::string const bomb = gifDeclaring(10000, 10000, 12000);
    std::vector<std::future<RawResponse>> uploads;
    for (int i = 0; i < 8; ++i)
        uploads.push_back(
            std::async(std::launch::async, [&] { return upload("image/gif", bomb, std::chrono::seconds(90)); }));
    for (auto& answer : uploads) {
        auto const response = answer.get();
        EXPECT_EQ(response.status, 400) << response.body;
    }
    EXPECT_LT(peakMemoryOf(m_server.process().pid()), std::size_t { 1536 } << 20);
    EXPECT_EQ(m_server.call("GET", "/api/items/" + m_itemId).status, 200);
}

} // namespace
} // namespace trovefold::testing
