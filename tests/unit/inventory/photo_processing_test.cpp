// photo_processing_test.cpp: the photo pipeline on images generated here with the codecs themselves.
#include "server/inventory/photo_processing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/matchers.h"
#include "tests/unit/inventory/image_fixtures.h"

namespace trovefold::inventory {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using trovefold::testing::FailsWithText;
using trovefold::testing::IsOk;

// Smooth gradients: compress far below every budget.
RgbaImage gradient(int width, int height)
{
    return makeImage(width, height, [&](int x, int y) {
        return Rgba { static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height), 128,
            255 };
    });
}

// Black and white 4x4 blocks: still strong noise after the pipeline's scaling, so no budget can be met.
RgbaImage blockNoise(int width, int height)
{
    std::mt19937 random(7);
    int const columns = (width + 3) / 4;
    std::vector<std::uint8_t> blocks(static_cast<std::size_t>(columns) * static_cast<std::size_t>((height + 3) / 4));
    for (std::uint8_t& block : blocks)
        block = (random() & 1) != 0 ? 255 : 0;
    return makeImage(width, height, [&](int x, int y) {
        std::uint8_t const v = blocks[static_cast<std::size_t>(y / 4) * static_cast<std::size_t>(columns)
            + static_cast<std::size_t>(x / 4)];
        return Rgba { v, v, v, 255 };
    });
}

std::string gifOf(std::vector<RgbaImage> const& frames)
{
    auto encoded = encodeGIF(frames);
    EXPECT_THAT(encoded, IsOk());
    return encoded ? *encoded : std::string();
}

std::uint32_t crc32(std::string_view data)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (char const c : data) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

std::string bigEndian32(std::uint32_t v)
{
    return { static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v) };
}

std::string pngChunk(std::string const& type, std::string const& data)
{
    return bigEndian32(static_cast<std::uint32_t>(data.size())) + type + data + bigEndian32(crc32(type + data));
}

// Rewrites the declared size in a PNG's header chunk (with a valid checksum), leaving the pixel data as it was.
std::string pngDeclaring(std::string png, std::uint32_t width, std::uint32_t height)
{
    std::string ihdr = png.substr(12, 17); // type + 13 data bytes
    ihdr.replace(4, 8, bigEndian32(width) + bigEndian32(height));
    png.replace(12, 17, ihdr);
    png.replace(29, 4, bigEndian32(crc32(ihdr)));
    return png;
}

// Rewrites the frame size in a JPEG's baseline start-of-frame segment.
std::string jpegDeclaring(std::string jpeg, std::uint16_t width, std::uint16_t height)
{
    std::size_t const sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

std::string base64(std::string_view bytes)
{
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= static_cast<unsigned char>(bytes[i + 2]);
        out += Alphabet[(group >> 18) & 63];
        out += Alphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? Alphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? Alphabet[group & 63] : '=';
    }
    return out;
}

// base64 of `count` letters x, built by repetition because it is 35 MB long.
std::string base64OfXs(std::size_t count)
{
    std::string text;
    text.reserve(count / 3 * 4 + 4);
    for (std::size_t i = 0; i < count / 3; ++i)
        text += "eHh4";
    return text + base64(std::string(count % 3, 'x'));
}

// The stored result must be a JPEG; returns it decoded.
RgbaImage storedImage(Result<std::string> const& prepared)
{
    EXPECT_THAT(prepared, IsOk());
    if (!prepared)
        return {};
    auto decoded = decodeJPEG(*prepared);
    EXPECT_TRUE(decoded.has_value()) << "the prepared photo is not a JPEG";
    return decoded ? std::move(*decoded) : RgbaImage {};
}

PhotoQualityProfile const Standard = photoQualityProfile(PhotoQuality::Standard);

TEST(PhotoQualityProfileTest, NamesSelectTheirProfilesAndAnythingElseIsStandard)
{
    EXPECT_EQ(photoQualityProfile(PhotoQuality::Economy), (PhotoQualityProfile { 960, 81920, 72, 40, 480 }));
    EXPECT_EQ(photoQualityProfile(PhotoQuality::Standard), (PhotoQualityProfile { 1280, 122880, 78, 45, 640 }));
    EXPECT_EQ(photoQualityProfile(PhotoQuality::High), (PhotoQualityProfile { 1920, 409600, 88, 65, 960 }));
    EXPECT_EQ(photoQualityFromName("economy"), PhotoQuality::Economy);
    EXPECT_EQ(photoQualityFromName("high"), PhotoQuality::High);
    for (std::string_view other : { "standard", "", "High", "ultra" })
        EXPECT_EQ(photoQualityFromName(other), PhotoQuality::Standard) << other;
}

TEST(DecodePhotoUploadTest, DataUrlAndPlainBase64GiveTheSameBytes)
{
    std::string const jpeg = jpegOf(gradient(40, 30));
    std::string const plain = base64(jpeg);
    std::string wrapped;
    for (std::size_t i = 0; i < plain.size(); i += 76)
        wrapped += plain.substr(i, 76) + "\r\n";

    for (std::string const& text : { plain, "data:image/jpeg;base64," + plain, "data:," + plain, wrapped }) {
        auto decoded = decodePhotoUpload(text);
        ASSERT_THAT(decoded, IsOk()) << text.substr(0, 30);
        EXPECT_EQ(*decoded, jpeg);
    }
    auto const fromUrl = prepareNewPhoto(*decodePhotoUpload("data:image/jpeg;base64," + plain), Standard);
    auto const fromPlain = prepareNewPhoto(*decodePhotoUpload(plain), Standard);
    ASSERT_THAT(fromUrl, IsOk());
    ASSERT_THAT(fromPlain, IsOk());
    EXPECT_EQ(*fromUrl, *fromPlain);
}

TEST(DecodePhotoUploadTest, RefusesBadBase64AndEmptyOrOversizedPhotos)
{
    struct Case {
        std::string text;
        std::string_view message;
    };
    std::vector<Case> const cases {
        { "QUJD RA==", InvalidPhotoDataMessage },             // blank inside
        { "QUJDRA", InvalidPhotoDataMessage },                // padding missing
        { "QUJDRA=", InvalidPhotoDataMessage },               // padding short
        { "QUJD-A==", InvalidPhotoDataMessage },              // URL-safe alphabet
        { "QQ==QUJD", InvalidPhotoDataMessage },              // data after padding
        { "Q===", InvalidPhotoDataMessage },                  // too much padding
        { "data:image/png;base64", InvalidPhotoDataMessage }, // no comma: not a data URL, not base64
        { "", PhotoSizeMessage },
        { "data:image/png;base64,", PhotoSizeMessage },
        { "\r\n", PhotoSizeMessage },
        { base64OfXs(MaxPhotoUploadBytes + 1), PhotoSizeMessage },
    };
    for (Case const& c : cases)
        EXPECT_THAT(decodePhotoUpload(c.text), FailsWithText(std::string(c.message))) << c.text.substr(0, 40);

    auto const largest = decodePhotoUpload(base64OfXs(MaxPhotoUploadBytes));
    ASSERT_THAT(largest, IsOk());
    EXPECT_EQ(largest->size(), MaxPhotoUploadBytes);
}

TEST(PrepareNewPhotoTest, LargeNoisyPhotoWalksEveryQualityAndSizeStep)
{
    std::vector<PhotoEncodeAttempt> attempts;
    auto const prepared = prepareNewPhoto(jpegOf(blockNoise(4000, 3000), 90), Standard, &attempts);
    ASSERT_THAT(prepared, IsOk());

    std::vector<std::pair<int, int>> sizes;
    std::vector<int> qualities;
    for (PhotoEncodeAttempt const& attempt : attempts) {
        if (sizes.empty() || sizes.back() != std::pair { attempt.width, attempt.height })
            sizes.emplace_back(attempt.width, attempt.height);
        if (sizes.size() == 1)
            qualities.push_back(attempt.quality);
        EXPECT_GT(attempt.bytes, 122880U) << "the fixture was meant never to fit";
    }
    EXPECT_THAT(sizes,
        ElementsAre(std::pair { 1280, 960 }, std::pair { 1088, 816 }, std::pair { 924, 693 }, std::pair { 785, 640 }));
    EXPECT_THAT(qualities, ElementsAre(78, 73, 68, 63, 58, 53, 48, 45));
    ASSERT_EQ(attempts.size(), 32U); // the full quality walk at each of the four sizes
    EXPECT_EQ(attempts.back().quality, 45);
    EXPECT_EQ(prepared->size(), attempts.back().bytes);
    RgbaImage const stored = storedImage(prepared);
    EXPECT_EQ(stored.width, 785);
    EXPECT_EQ(stored.height, 640);
}

TEST(PrepareNewPhotoTest, QualityLoopStopsAtTheFirstEncodingWithinBudget)
{
    // Budgets taken from the encoder itself, so each case knows exactly which attempt fits first.
    RgbaImage const image = blockNoise(400, 300);
    std::size_t const at78 = jpegOf(image, 78).size();
    std::size_t const at73 = jpegOf(image, 73).size();
    ASSERT_GT(at78, at73);
    PhotoQualityProfile profile = Standard;

    profile.targetBytes = static_cast<int>(at78);
    std::vector<PhotoEncodeAttempt> attempts;
    ASSERT_THAT(prepareNewPhoto(pngOf(image), profile, &attempts), IsOk());
    EXPECT_THAT(attempts, ElementsAre(PhotoEncodeAttempt { 400, 300, 78, at78 }));

    profile.targetBytes = static_cast<int>(at73);
    attempts.clear();
    ASSERT_THAT(prepareNewPhoto(pngOf(image), profile, &attempts), IsOk());
    EXPECT_THAT(
        attempts, ElementsAre(PhotoEncodeAttempt { 400, 300, 78, at78 }, PhotoEncodeAttempt { 400, 300, 73, at73 }));

    // Not above the minimum dimension: no shrinking, the last (over-budget) encoding is returned.
    profile.targetBytes = 1000;
    profile.minimumDimension = 300;
    profile.minimumJPEGQuality = 70;
    attempts.clear();
    auto const overBudget = prepareNewPhoto(pngOf(image), profile, &attempts);
    ASSERT_THAT(overBudget, IsOk());
    EXPECT_EQ(attempts.size(), 3U);
    EXPECT_EQ(attempts.back().quality, 70);
    EXPECT_EQ(overBudget->size(), attempts.back().bytes);
}

TEST(PrepareNewPhotoTest, ProfilesBoundTheLongerSide)
{
    std::string const photo = jpegOf(gradient(4000, 3000));
    struct Case {
        PhotoQuality quality;
        int width;
        int height;
    };
    for (Case const c : { Case { PhotoQuality::Economy, 960, 720 }, Case { PhotoQuality::Standard, 1280, 960 },
             Case { PhotoQuality::High, 1920, 1440 } }) {
        PhotoQualityProfile const profile = photoQualityProfile(c.quality);
        std::vector<PhotoEncodeAttempt> attempts;
        auto const prepared = prepareNewPhoto(photo, profile, &attempts);
        ASSERT_THAT(prepared, IsOk());
        EXPECT_THAT(attempts,
            ElementsAre(PhotoEncodeAttempt { c.width, c.height, profile.initialJPEGQuality, prepared->size() }));
        EXPECT_LE(prepared->size(), static_cast<std::size_t>(profile.targetBytes));
        // Smooth content must come through the reduced-scale decode without visible change.
        RgbaImage const stored = storedImage(prepared);
        EXPECT_THAT(pixelAt(stored, c.width / 2, c.height / 4), NearColour(Rgba { 127, 63, 128, 255 }));
    }
}

TEST(PrepareNewPhotoTest, SizesComeFromTheFileDimensionsAndNeverReachZero)
{
    struct Case {
        std::string name;
        std::string bytes;
        int width;
        int height;
    };
    std::vector<Case> const cases {
        { "wide PNG", pngOf(gradient(2560, 1)), 1280, 1 },
        { "wide JPEG", jpegOf(gradient(2560, 1)), 1280, 1 },
        { "tall JPEG", jpegOf(gradient(1, 2560)), 1, 1280 },
        { "small PNG kept", pngOf(gradient(300, 200)), 300, 200 },
        // Decoded at half scale (1281 x 645); sizing from that would give 1280 x 644.
        { "JPEG 2562 x 1289", jpegOf(gradient(2562, 1289)), 1280, 643 },
        { "JPEG 1289 x 2562 turned", withExifOrientation(jpegOf(gradient(1289, 2562)), 6), 1280, 643 },
    };
    for (Case const& c : cases) {
        RgbaImage const stored = storedImage(prepareNewPhoto(c.bytes, Standard));
        EXPECT_EQ(stored.width, c.width) << c.name;
        EXPECT_EQ(stored.height, c.height) << c.name;
    }
}

// 64 x 32: the top 16 rows green; below them red on the left half and blue on the right.
RgbaImage const OrientationFixture = makeImage(64, 32, [](int x, int y) {
    if (y < 16)
        return Rgba { 0, 255, 0, 255 };
    return x < 32 ? Rgba { 255, 0, 0, 255 } : Rgba { 0, 0, 255, 255 };
});

TEST(PrepareNewPhotoTest, ExifOrientationSixIsStoredUprightWithSidesSwapped)
{
    std::string const photo = withExifOrientation(jpegOf(OrientationFixture), 6);
    ASSERT_EQ(jpegEXIFOrientation(photo), 6);
    auto const prepared = prepareNewPhoto(photo, Standard);
    RgbaImage const stored = storedImage(prepared);
    ASSERT_EQ(stored.width, 32);
    ASSERT_EQ(stored.height, 64);
    // Turned a quarter clockwise: the green top is now the right side, red above blue on the left.
    EXPECT_THAT(pixelAt(stored, 24, 16), NearColour(Rgba { 0, 255, 0, 255 }));
    EXPECT_THAT(pixelAt(stored, 24, 48), NearColour(Rgba { 0, 255, 0, 255 }));
    EXPECT_THAT(pixelAt(stored, 6, 16), NearColour(Rgba { 255, 0, 0, 255 }));
    EXPECT_THAT(pixelAt(stored, 6, 48), NearColour(Rgba { 0, 0, 255, 255 }));
    // The stored file carries no orientation of its own, so nobody turns it twice.
    EXPECT_EQ(jpegEXIFOrientation(*prepared), 1);
    EXPECT_EQ(prepared->find("Exif"), std::string::npos);
}

TEST(PrepareNewPhotoTest, OnlyJpegOrientationsOneToEightTurnThePhoto)
{
    std::string eXIf = tiffWith(false, 274, 3, 1, 6);
    std::string png = pngOf(OrientationFixture);
    png.insert(33, pngChunk("eXIf", eXIf)); // right after the header chunk
    std::vector<std::pair<std::string, std::string>> const cases {
        { "JPEG with orientation 9", withExifOrientation(jpegOf(OrientationFixture), 9) },
        { "JPEG with orientation 0", withExifOrientation(jpegOf(OrientationFixture), 0) },
        { "PNG with EXIF orientation 6", png },
    };
    for (auto const& [name, bytes] : cases) {
        RgbaImage const stored = storedImage(prepareNewPhoto(bytes, Standard));
        EXPECT_EQ(stored.width, 64) << name;
        EXPECT_EQ(stored.height, 32) << name;
        EXPECT_THAT(pixelAt(stored, 8, 4), NearColour(Rgba { 0, 255, 0, 255 })) << name;
        EXPECT_THAT(pixelAt(stored, 8, 28), NearColour(Rgba { 255, 0, 0, 255 })) << name;
    }
}

TEST(PrepareNewPhotoTest, UndecodableUploadsAreRefused)
{
    std::string const jpeg = jpegOf(blockNoise(256, 256));
    std::string const png = pngOf(gradient(16, 16));
    std::string gif = gifOf({ gradient(4, 4) });
    std::string const stripes = gifOf({ makeImage(64, 64, [](int x, int y) {
        return Rgba { static_cast<std::uint8_t>((x / 8) * 30), static_cast<std::uint8_t>((y / 8) * 30), 0, 255 };
    }) });
    gif[6] = gif[7] = gif[8] = gif[9] = '\x30'; // logical screen 12336 x 12336
    std::mt19937 random(3);
    std::string noise(4096, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());

    std::vector<std::pair<std::string, std::string>> const cases {
        { "HEIC header and noise",
            std::string("\0\0\0\x18"
                        "ftypheic\0\0\0\0mif1heic",
                24)
                + noise.substr(0, 200) },
        { "WebP header and noise", std::string("RIFF\x24\0\0\0WEBPVP8 ", 16) + noise.substr(0, 100) },
        { "TIFF header and noise", std::string("II*\0\x08\0\0\0", 8) + noise.substr(0, 100) },
        { "BMP header and noise", "BM" + noise.substr(0, 100) },
        { "random bytes", noise },
        { "JPEG cut in half", jpeg.substr(0, jpeg.size() / 2) },
        { "JPEG cut after its header", jpeg.substr(0, 700) },
        { "JPEG start marker only", "\xFF\xD8\xFF\xD9" },
        { "JPEG declaring 30000 x 30000", jpegDeclaring(jpeg, 30000, 30000) },
        { "PNG declaring 30000 x 30000", pngDeclaring(png, 30000, 30000) },
        { "PNG cut short", png.substr(0, png.size() - 30) },
        { "GIF declaring 12336 x 12336", gif },
        { "GIF cut in its image data", stripes.substr(0, stripes.size() - 40) },
    };
    ASSERT_TRUE(decodeJPEG(jpeg).has_value());
    ASSERT_TRUE(decodePNG(png).has_value());
    ASSERT_TRUE(decodeGIF(stripes).has_value());
    for (auto const& [name, bytes] : cases) {
        ASSERT_FALSE(bytes.empty()) << name;
        EXPECT_THAT(prepareNewPhoto(bytes, Standard), FailsWithText(std::string(NotAPhotoMessage))) << name;
    }
}

TEST(PrepareNewPhotoTest, DamagedFilesNeverCrashTheDecoders)
{
    // Random byte damage anywhere in small files of each format, run under the sanitizers in CI: every outcome
    // must be a prepared JPEG or a refusal, never an abort, overread or leak.
    RgbaImage const picture = makeImage(48, 40, [](int x, int y) {
        return Rgba { static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 6),
            static_cast<std::uint8_t>((x / 8) * 40), static_cast<std::uint8_t>(x < 4 ? 0 : 255) };
    });
    RgbaImage const fewColours = makeImage(48, 40, [](int x, int y) {
        return Rgba { static_cast<std::uint8_t>((x / 8) * 40), static_cast<std::uint8_t>((y / 8) * 40), 90,
            static_cast<std::uint8_t>(x < 4 ? 0 : 255) };
    });
    std::vector<std::pair<std::string, std::string>> const originals {
        { "JPEG", withExifOrientation(jpegOf(picture), 6) },
        { "PNG", pngOf(picture) },
        { "GIF", gifOf({ fewColours, fewColours }) },
    };
    std::mt19937 random(11);
    for (auto const& [name, original] : originals) {
        ASSERT_FALSE(original.empty()) << name;
        for (int round = 0; round < 150; ++round) {
            std::string damaged = original;
            int const flips = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < flips; ++i)
                damaged[random() % damaged.size()] = static_cast<char>(random());
            if (round % 3 == 0)
                damaged.resize(random() % damaged.size());
            auto const prepared = prepareNewPhoto(damaged, Standard);
            if (!prepared) {
                EXPECT_EQ(prepared.error().text(), NotAPhotoMessage) << name << " round " << round;
                continue;
            }
            EXPECT_TRUE(decodeJPEG(*prepared).has_value()) << name << " round " << round;
        }
    }
}

TEST(PrepareNewPhotoTest, GifFirstFrameIsStoredWithTransparencyOnWhite)
{
    RgbaImage const first = makeImage(
        32, 32, [](int x, int y) { return x < 16 && y < 16 ? Rgba { 0, 0, 0, 0 } : Rgba { 200, 30, 30, 255 }; });
    RgbaImage const second = makeImage(32, 32, [](int, int) { return Rgba { 20, 20, 220, 255 }; });
    RgbaImage const stored = storedImage(prepareNewPhoto(gifOf({ first, second }), Standard));
    ASSERT_EQ(stored.width, 32);
    ASSERT_EQ(stored.height, 32);
    EXPECT_THAT(pixelAt(stored, 4, 4), NearColour(Rgba { 255, 255, 255, 255 }));
    EXPECT_THAT(pixelAt(stored, 28, 28), NearColour(Rgba { 200, 30, 30, 255 }));
    EXPECT_THAT(pixelAt(stored, 4, 28), NearColour(Rgba { 200, 30, 30, 255 }));
}

TEST(PrepareNewPhotoTest, TransparentPngIsFlattenedOntoWhite)
{
    RgbaImage const image
        = makeImage(32, 32, [](int x, int) { return x < 16 ? Rgba { 0, 0, 0, 0 } : Rgba { 255, 0, 0, 128 }; });
    RgbaImage const stored = storedImage(prepareNewPhoto(pngOf(image), Standard));
    EXPECT_THAT(pixelAt(stored, 4, 16), NearColour(Rgba { 255, 255, 255, 255 }));
    EXPECT_THAT(pixelAt(stored, 28, 16), NearColour(Rgba { 255, 127, 127, 255 }));
}

TEST(ImageCodecsTest, DecodersAgreeOnTheSamePixels)
{
    RgbaImage const image = makeImage(48, 40, [](int x, int y) {
        return Rgba { static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 6),
            static_cast<std::uint8_t>(x ^ y), 255 };
    });
    auto const png = decodePNG(pngOf(image));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->pixels, image.pixels); // lossless

    auto const jpeg = decodeJPEG(jpegOf(image, 100));
    ASSERT_TRUE(jpeg.has_value());
    ASSERT_EQ(jpeg->width, 48);
    ASSERT_EQ(jpeg->height, 40);
    EXPECT_THAT(pixelAt(*jpeg, 20, 30), NearColour(pixelAt(image, 20, 30)));

    // The reduced-scale decode never goes below the size the caller will resize to.
    ImageSize fileSize;
    auto const reduced = decodeJPEG(jpegOf(gradient(1600, 1200)), 400, &fileSize);
    ASSERT_TRUE(reduced.has_value());
    EXPECT_GE(reduced->width, 400);
    EXPECT_GE(reduced->height, 300);
    EXPECT_LT(reduced->width, 1600);
    EXPECT_EQ(fileSize.width, 1600);
    EXPECT_EQ(fileSize.height, 1200);
}

TEST(ImageCodecsTest, GifDecodesFirstFrameInEitherRowOrder)
{
    RgbaImage const first = makeImage(21, 19, [](int x, int y) {
        return (x + y) % 7 == 0
            ? Rgba { 0, 0, 0, 0 }
            : Rgba { static_cast<std::uint8_t>(x / 3 * 30), static_cast<std::uint8_t>(y / 3 * 30), 77, 255 };
    });
    RgbaImage const second = makeImage(21, 19, [](int, int) { return Rgba { 1, 2, 3, 255 }; });
    for (GifRows const rows : { GifRows::Sequential, GifRows::Interlaced }) {
        auto const gif = encodeGIF({ first, second }, rows);
        ASSERT_THAT(gif, IsOk());
        auto const decoded = decodeGIF(*gif);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, 21);
        EXPECT_EQ(decoded->height, 19);
        EXPECT_EQ(decoded->pixels, first.pixels) << (rows == GifRows::Interlaced ? "interlaced" : "sequential");
    }
}

TEST(ImageCodecsTest, EncodedJpegIsBaselineWithoutMetadataAndFollowsQuality)
{
    RgbaImage const image = blockNoise(64, 64);
    std::string const high = jpegOf(image, 90);
    std::string const low = jpegOf(image, 40);
    EXPECT_GT(high.size(), low.size());
    EXPECT_NE(high.find("\xFF\xC0"), std::string::npos);
    EXPECT_EQ(high.find("\xFF\xC2"), std::string::npos);
    EXPECT_EQ(high.find("\xFF\xE1"), std::string::npos);
    EXPECT_THAT(encodeJPEG(RgbaImage {}, 80), FailsWithText(std::string(PhotoSaveFailedMessage)));
}

TEST(ResizeBilinearTest, AlignsSampleCentresAndClampsEdges)
{
    RgbaImage const pair
        = makeImage(2, 1, [](int x, int) { return x == 0 ? Rgba { 0, 0, 0, 255 } : Rgba { 255, 100, 10, 255 }; });
    RgbaImage const wide = resizeBilinear(pair, 4, 1);
    EXPECT_THAT(pixelAt(wide, 0, 0), ElementsAre(0, 0, 0, 255));
    EXPECT_THAT(pixelAt(wide, 1, 0), ElementsAre(64, 25, 3, 255));  // 63.75, 25, 2.5
    EXPECT_THAT(pixelAt(wide, 2, 0), ElementsAre(191, 75, 8, 255)); // 191.25, 75, 7.5
    EXPECT_THAT(pixelAt(wide, 3, 0), ElementsAre(255, 100, 10, 255));

    RgbaImage const square = makeImage(2, 2, [](int x, int y) {
        return Rgba { static_cast<std::uint8_t>(10 + x * 20 + y * 100), 0, 0, static_cast<std::uint8_t>(x * 255) };
    });
    EXPECT_THAT(pixelAt(resizeBilinear(square, 1, 1), 0, 0), ElementsAre(70, 0, 0, 128)); // 70, 127.5

    RgbaImage const noise = blockNoise(37, 23);
    EXPECT_EQ(resizeBilinear(noise, 37, 23).pixels, noise.pixels);
}

TEST(ResizeBilinearTest, InterpolateChannelRoundsHalvesAwayFromZero)
{
    struct Case {
        std::array<std::uint8_t, 4> c;
        double dx;
        double dy;
        int expected;
    };
    for (Case const& c : { Case { { 0, 1, 0, 1 }, 0.5, 0, 1 }, Case { { 0, 255, 0, 255 }, 0.5, 0.0, 128 },
             Case { { 0, 3, 0, 3 }, 0.5, 0.0, 2 }, Case { { 10, 20, 30, 40 }, 0.0, 0.0, 10 },
             Case { { 10, 20, 30, 40 }, 1.0, 1.0, 40 }, Case { { 10, 20, 30, 40 }, 0.25, 0.75, 28 },
             Case { { 255, 255, 255, 255 }, 0.3, 0.9, 255 } })
        EXPECT_EQ(interpolateChannel(c.c[0], c.c[1], c.c[2], c.c[3], c.dx, c.dy), c.expected) << c.dx << " " << c.dy;
}

} // namespace
} // namespace trovefold::inventory
