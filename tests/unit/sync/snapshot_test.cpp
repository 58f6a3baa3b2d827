// snapshot_test.cpp: building, encoding and reading sync snapshot documents.
#include "server/sync/snapshot.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/core/ids.h"
#include "server/core/values.h"
#include "tests/support/matchers.h"

namespace trovefold::sync {
namespace {

using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;

json::Value record(std::string_view text)
{
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.has_value() ? *parsed : json::Value();
}

/// A document with the given members after a valid header.
std::string document(std::string_view members)
{
    std::string text = R"({"format":"trovefold-sync","formatVersion":3,"deviceId":"desktop-1","generatedAtMillis":5)";
    if (!members.empty())
        text.append(",").append(members);
    return text + "}";
}

TEST(MapToSnapshotTest, RefusesMalformedDocumentsWithTheirMessage)
{
    struct Case {
        std::string text;
        char const* message;
    };
    Case const cases[] = {
        { "[]", "snapshot must be a JSON object" },
        { "null", "snapshot must be a JSON object" },
        { "\"trovefold-sync\"", "snapshot must be a JSON object" },
        { R"({"format":"trovefold-sync","formatVersion":2,"deviceId":"d","items":[]})", "unsupported snapshot" },
        { R"({"format":"other-product","formatVersion":3,"deviceId":"d","items":[]})", "unsupported snapshot" },
        { R"({"formatVersion":3,"deviceId":"d","items":[]})", "unsupported snapshot" },
        { R"({"format":"trovefold-sync","deviceId":"d","items":[]})", "unsupported snapshot" },
        { R"({"format":"trovefold-sync","formatVersion":3.5,"deviceId":"d","items":[]})", "unsupported snapshot" },
        { R"({"format":"trovefold-sync","formatVersion":3,"items":[]})", "empty device" },
        { R"({"format":"trovefold-sync","formatVersion":3,"deviceId":"","items":[]})", "empty device" },
        { R"({"format":"trovefold-sync","formatVersion":3,"deviceId":null,"items":[]})", "empty device" },
        { document(""), "snapshot items must be an array" },
        { document(R"("items":null)"), "snapshot items must be an array" },
        { document(R"("items":{})"), "snapshot items must be an array" },
        { document(R"("items":"[]")"), "snapshot items must be an array" },
        { document(R"("items":[1])"), "snapshot item 0 must be an object" },
        { document(R"("items":[{"id":"a"},{"id":"b"},[]])"), "snapshot item 2 must be an object" },
        { document(R"("items":[{"id":"a"},null])"), "snapshot item 1 must be an object" },
        { document(R"("items":[{"id":"a","customCodes":"x"}])"),
            "snapshot item 0 has invalid customCodes: customCodes must be an array" },
        { document(R"("items":[{"id":"a"},{"id":"b","customCodes":[{},3]}])"),
            "snapshot item 1 has invalid customCodes: customCodes must contain objects" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT(mapToSnapshot(c.text), FailsWithText(c.message));
    }
}

TEST(MapToSnapshotTest, InvalidCustomCodesKeepTheirCause)
{
    auto const result = mapToSnapshot(document(R"("items":[{"customCodes":5}])"));
    ASSERT_FALSE(result.has_value());
    ASSERT_NE(result.error().cause(), nullptr);
    EXPECT_EQ(result.error().cause()->text(), "customCodes must be an array");
}

TEST(MapToSnapshotTest, DecodingFailuresComeBackAsTheParserReportsThem)
{
    std::string const deep = std::string(100000, '[') + std::string(100000, ']');
    for (std::string const& text : { std::string(), std::string("{"), std::string("{\"format\":"), deep,
             std::string("\xff\xfe{}"), document(R"("items":[{"id":"a",}])") }) {
        SCOPED_TRACE(text.substr(0, 40));
        auto const result = mapToSnapshot(text);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text(), json::parse(text).error().text());
    }
}

// Every prefix and many single-byte corruptions of a valid document: a clean success or a clean error, never a
// crash (the sanitizer build watches for memory faults).
TEST(MapToSnapshotTest, TruncatedAndCorruptedDocumentsNeverCrash)
{
    std::string const valid = document(
        R"("items":[{"id":"i1","name":"Box","imageHash":"AB","customCodes":[{"c":1}]},{"id":"i2","purged":true}],)"
        R"("photos":[{"id":"p","itemId":"i1","imageHash":"ab"}],"reminders":[{"id":"r"}],)"
        R"("exclusions":[{"rootId":"i2","excluded":true}],"tags":[{"id":"t"}],"itemTags":[{"itemId":"i1","tagId":"t"}])");
    ASSERT_THAT(mapToSnapshot(valid), IsOk());
    int accepted = 0;
    for (std::size_t length = 0; length < valid.size(); ++length) {
        if (mapToSnapshot(valid.substr(0, length)).has_value())
            ++accepted;
    }
    EXPECT_EQ(accepted, 0) << "a truncated document must not be read as complete";
    char const replacements[] = { '"', '{', '}', '[', ']', ',', ':', '0', '\\', '\0', 'x' };
    for (std::size_t position = 0; position < valid.size(); ++position) {
        for (char const replacement : replacements) {
            std::string corrupted = valid;
            corrupted[position] = replacement;
            auto const result = mapToSnapshot(corrupted);
            if (!result.has_value()) {
                EXPECT_FALSE(result.error().text().empty());
            } else {
                EXPECT_FALSE(result->deviceId.empty()) << corrupted;
                EXPECT_EQ(result->formatVersion, 3);
            }
        }
    }
}

TEST(MapToSnapshotTest, ReadsListsTolerantlyAndNormalisesEveryRecord)
{
    auto const result = mapToSnapshot(
        document(R"("items":[{"id":" i1 ","name":"  ","quantity":0,"unknown":1.50}],)"
                 R"("photos":[7,{"id":"p1","itemId":"i1","imageHash":"AB"},"x"],)"
                 R"("reminders":{"id":"r"},"exclusions":[{"rootId":"i1","excluded":"true"}],"tags":null,)"
                 R"("itemTags":[{"itemId":"i1","tagId":"t","revisionCounter":"12"}])"));
    ASSERT_THAT(result, IsOk());
    Snapshot const& snapshot = *result;
    EXPECT_EQ(snapshot.format, "trovefold-sync");
    EXPECT_EQ(snapshot.formatVersion, 3);
    EXPECT_EQ(snapshot.deviceId, "desktop-1");
    EXPECT_EQ(snapshot.generatedAtMillis, 5);

    ASSERT_EQ(snapshot.items.size(), 1U);
    json::Value const& item = snapshot.items[0];
    EXPECT_EQ(stringVal(item.get("id")), "i1");
    EXPECT_EQ(stringVal(item.get("name")), "Без названия");
    EXPECT_EQ(int64Val(item.get("quantity")), 1);
    EXPECT_EQ(json::toCompact(item.get("unknown")), "1.50") << "unknown keys travel with their literal numbers";
    EXPECT_EQ(stringVal(item.get("revisionDeviceId")), "legacy-local");

    ASSERT_EQ(snapshot.photos.size(), 1U) << "non-objects are skipped";
    EXPECT_EQ(stringVal(snapshot.photos[0].get("imageHash")), "ab");
    EXPECT_TRUE(snapshot.reminders.empty()) << "a list of another type reads as empty";
    ASSERT_EQ(snapshot.exclusions.size(), 1U);
    EXPECT_TRUE(snapshot.exclusions[0].get("excluded").isBool());
    EXPECT_TRUE(snapshot.exclusions[0].get("excluded").boolean());
    EXPECT_TRUE(snapshot.tags.empty());
    ASSERT_EQ(snapshot.itemTags.size(), 1U);
    EXPECT_EQ(json::toCompact(snapshot.itemTags[0].get("revisionCounter")), "12");
}

TEST(MapToSnapshotTest, GenerationTimeIsReadAsA64BitIntegerOrZero)
{
    auto const big = mapToSnapshot(
        R"({"format":"trovefold-sync","formatVersion":3,"deviceId":"d","generatedAtMillis":9007199254740993,"items":[]})");
    ASSERT_THAT(big, IsOk());
    EXPECT_EQ(big->generatedAtMillis, 9007199254740993);
    auto const absent = mapToSnapshot(R"({"format":"trovefold-sync","formatVersion":3,"deviceId":"d","items":[]})");
    ASSERT_THAT(absent, IsOk());
    EXPECT_EQ(absent->generatedAtMillis, 0);
}

// Documents of older writers carry the picture in the item; it must survive as a photo record.
TEST(MapToSnapshotTest, MakesLegacyPhotosOnlyWhenTheDocumentHasNone)
{
    std::string const items
        = R"("items":[)"
          R"({"id":"live","imageHash":"AA11","createdAtMillis":10,"updatedAtMillis":20,"revisionCounter":30,"revisionDeviceId":"phone"},)"
          R"({"id":"trashed","imageHash":"bb","deleted":true,"revisionCounter":40},)"
          R"({"id":"purged","imageHash":"cc","purged":true},)"
          R"({"id":"plain","imageHash":"  "}])";
    for (std::string const& photos : { std::string(), std::string(R"(,"photos":[])"), std::string(R"(,"photos":null)"),
             std::string(R"(,"photos":["not a record"])") }) {
        SCOPED_TRACE(photos);
        auto const result = mapToSnapshot(document(items + photos));
        ASSERT_THAT(result, IsOk());
        ASSERT_EQ(result->photos.size(), 3U);
        struct Expected {
            char const* itemId;
            char const* hash;
            bool deleted;
        };
        Expected const expected[] = { { "live", "aa11", false }, { "trashed", "bb", true }, { "purged", "cc", true } };
        for (std::size_t i = 0; i < 3; ++i) {
            json::Value const& photo = result->photos[i];
            EXPECT_EQ(stringVal(photo.get("id")), std::string("legacy-photo-") + expected[i].itemId);
            EXPECT_EQ(stringVal(photo.get("itemId")), expected[i].itemId);
            EXPECT_EQ(stringVal(photo.get("imageHash")), expected[i].hash);
            EXPECT_EQ(boolVal(photo.get("deleted")), expected[i].deleted);
            EXPECT_EQ(int64Val(photo.get("sortOrder")), 0);
        }
        json::Value const& live = result->photos[0];
        EXPECT_EQ(int64Val(live.get("createdAtMillis")), 10);
        EXPECT_EQ(int64Val(live.get("updatedAtMillis")), 20);
        EXPECT_EQ(int64Val(live.get("revisionCounter")), 30);
        EXPECT_EQ(stringVal(live.get("revisionDeviceId")), "phone");
        EXPECT_EQ(int64Val(result->photos[1].get("revisionCounter")), 40);
    }

    auto const withPhoto
        = mapToSnapshot(document(items + R"(,"photos":[{"id":"p","itemId":"other","imageHash":"dd"}])"));
    ASSERT_THAT(withPhoto, IsOk());
    ASSERT_EQ(withPhoto->photos.size(), 1U);
    EXPECT_EQ(stringVal(withPhoto->photos[0].get("id")), "p");
}

TEST(SnapshotTest, MakeSnapshotNormalisesItemsOnly)
{
    json::Value const photo = record(R"({"id":"p","odd":"kept as is"})");
    json::Value const tag = record(R"({"id":"t"})");
    std::int64_t const before = nowMillis();
    Snapshot const snapshot
        = makeSnapshot("desktop-x", { record(R"({"id":" i ","quantity":-4})") }, { photo }, {}, {}, { tag }, {});
    EXPECT_EQ(snapshot.format, "trovefold-sync");
    EXPECT_EQ(snapshot.formatVersion, 3);
    EXPECT_EQ(snapshot.deviceId, "desktop-x");
    EXPECT_GE(snapshot.generatedAtMillis, before);
    EXPECT_LE(snapshot.generatedAtMillis, nowMillis());
    ASSERT_EQ(snapshot.items.size(), 1U);
    EXPECT_EQ(stringVal(snapshot.items[0].get("id")), "i");
    EXPECT_EQ(int64Val(snapshot.items[0].get("quantity")), 1);
    ASSERT_EQ(snapshot.photos.size(), 1U);
    EXPECT_EQ(json::toCompact(snapshot.photos[0]), json::toCompact(photo));
    EXPECT_FALSE(snapshot.photos[0].has("deleted"));
    ASSERT_EQ(snapshot.tags.size(), 1U);
    EXPECT_EQ(json::toCompact(snapshot.tags[0]), R"({"id":"t"})");
}

TEST(SnapshotTest, EncodedDocumentHasFixedKeyOrderAndReadsBack)
{
    Snapshot snapshot = makeSnapshot("desktop-é<&>",
        { record(R"({"id":"i","name":"Ящик <A&B>","extra":1.50,"imageHash":"ff"})") },
        { record(R"({"id":"p","itemId":"i","imageHash":"ff","revisionCounter":3,"revisionDeviceId":"d",)"
                 R"("createdAtMillis":1,"updatedAtMillis":2,"sortOrder":0,"deleted":false})") },
        { record(
            R"({"id":"r","itemId":"i","deleted":false,"revisionCounter":1,"revisionDeviceId":"d","updatedAtMillis":1})") },
        {}, {}, {});
    snapshot.generatedAtMillis = 1765000000123;
    std::string const text = encodeSnapshot(snapshot);

    EXPECT_THAT(text,
        ::testing::StartsWith(
            R"({"format":"trovefold-sync","formatVersion":3,"deviceId":"desktop-é\u003c\u0026\u003e",)"
            R"("generatedAtMillis":1765000000123,"items":[{)"));
    EXPECT_THAT(text, ::testing::EndsWith(R"(,"exclusions":[],"tags":[],"itemTags":[]})"));
    std::size_t previous = 0;
    for (auto const key :
        { "\"items\"", "\"photos\"", "\"reminders\"", "\"exclusions\"", "\"tags\"", "\"itemTags\"" }) {
        std::size_t const position = text.find(key);
        ASSERT_NE(position, std::string::npos) << key;
        EXPECT_GT(position, previous) << key;
        previous = position;
    }
    EXPECT_EQ(text.find('\n'), std::string::npos);

    auto const reread = mapToSnapshot(text);
    ASSERT_THAT(reread, IsOk());
    EXPECT_EQ(reread->deviceId, snapshot.deviceId);
    EXPECT_EQ(reread->generatedAtMillis, snapshot.generatedAtMillis);
    ASSERT_EQ(reread->items.size(), 1U);
    EXPECT_EQ(json::toCompact(reread->items[0]), json::toCompact(snapshot.items[0]));
    EXPECT_EQ(json::toCompact(reread->items[0].get("extra")), "1.50");
    ASSERT_EQ(reread->photos.size(), 1U);
    EXPECT_EQ(json::toCompact(reread->photos[0]), json::toCompact(snapshot.photos[0]));
    ASSERT_EQ(reread->reminders.size(), 1U);
    EXPECT_EQ(json::toCompact(reread->reminders[0]), json::toCompact(snapshot.reminders[0]));
    EXPECT_EQ(encodeSnapshot(*reread), text) << "reading and writing again changes nothing";
}

// A peer's id is whatever its device chose; the file name made of it is safe on its own. Refusing an id here would
// make every run of every device fail for as long as that peer's snapshot exists.
TEST(SnapshotTest, AnyNonEmptyDeviceIdIsRead)
{
    for (auto const id : { "phone/1", "..", "a\\b", "a\nb", "Дом-телефон", "../devices/x" }) {
        std::string escaped;
        json::appendString(escaped, id);
        auto const parsed = mapToSnapshot(
            R"({"format":"trovefold-sync","formatVersion":3,"deviceId":)" + escaped + R"(,"items":[]})");
        ASSERT_THAT(parsed, IsOk()) << id;
        EXPECT_EQ(parsed->deviceId, id);
    }
}

} // namespace
} // namespace trovefold::sync
