// photo_formats_test.cpp: photos in the formats phones, cameras and shop pages hand out, made at test time by the
// Debian tools (heif-enc, cwebp, ImageMagick), go through the same preparation as a JPEG: turned upright, scaled to
// the profile and stored as a JPEG.
#include "server/inventory/photo_processing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <libheif/heif.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "server/core/image_mime.h"
#include "server/inventory/decode_budget.h"
#include "tests/support/matchers.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/inventory/image_fixtures.h"
#include "tests/unit/labels/label_tools.h"

namespace trovefold::inventory {
namespace {

using trovefold::testing::IsOk;
using trovefold::testing::TempDir;

constexpr int Width = 1600;
constexpr int Height = 1200;
constexpr Rgba Red { 220, 30, 30, 255 };
constexpr Rgba White { 255, 255, 255, 255 };

/// Its top-left quarter red, the rest white: the corners of the prepared photo tell whether it is upright.
RgbaImage uprightPicture()
{
    return makeImage(Width, Height, [](int x, int y) { return x < Width / 2 && y < Height / 2 ? Red : White; });
}

/// The picture as a camera held sideways stores it (a quarter turn to the left): EXIF or TIFF orientation 6
/// ("turn a quarter to the right to show it") makes it upright again.
RgbaImage sidewaysPicture()
{
    RgbaImage const upright = uprightPicture();
    return makeImage(Height, Width, [&](int x, int y) { return pixelAt(upright, Width - 1 - y, x); });
}

/// Runs a conversion tool and returns what it wrote to `output`; fails the test when it did not succeed.
std::string convertWith(std::vector<std::string> const& argv, std::filesystem::path const& output)
{
    auto const run = testing::runTool(argv);
    EXPECT_EQ(run.exitCode, 0) << argv.front() << " failed to make " << output.filename();
    std::error_code missing;
    return run.exitCode == 0 && std::filesystem::exists(output, missing) ? testing::readTextFile(output)
                                                                         : std::string();
}

/// A HEIC whose pixels are stored sideways and whose "irot" property turns them upright, written by libheif's own
/// encoder (heif-enc has no option for the property).
std::string heicTurnedByItsProperty()
{
#if defined(__SANITIZE_ADDRESS__)
    // The HEVC encoder (x265) keeps a block of its thread pool for the life of the process; it is not ours to free.
    __lsan::ScopedDisabler const encoderAllocations;
#endif
    RgbaImage const sideways = sidewaysPicture();
    heif_image* image = nullptr;
    if (heif_image_create(sideways.width, sideways.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
            .code
        != heif_error_Ok)
        return {};
    std::string written;
    heif_image_add_plane(image, heif_channel_interleaved, sideways.width, sideways.height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < sideways.height; ++y)
        for (int x = 0; x < sideways.width; ++x)
            std::copy_n(sideways.pixel(x, y), 3, plane + static_cast<std::ptrdiff_t>(y) * stride + x * 3);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = heif_orientation_rotate_90_cw;
    heif_writer writer {};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, void const* data, std::size_t size, void* out) {
        static_cast<std::string*>(out)->append(static_cast<char const*>(data), size);
        return heif_error { heif_error_Ok, heif_suberror_Unspecified, "" };
    };
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok
        && heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok)
        heif_context_write(context, &writer, &written);
    if (encoder != nullptr)
        heif_encoder_release(encoder);
    heif_encoding_options_free(options);
    heif_context_free(context);
    heif_image_release(image);
    return written;
}

struct Made {
    char const* name;
    ImageFormat format;
    std::function<std::string(std::filesystem::path const&)> make;
};

/// The picture in every format other than JPEG, PNG and GIF, made by the tools in `dir` when asked.
std::vector<Made> madeFormats(TempDir const& dir)
{
    testing::writeTextFile(dir / "upright.png", pngOf(uprightPicture()));
    testing::writeTextFile(dir / "sideways.png", pngOf(sidewaysPicture()));
    testing::writeTextFile(dir / "sideways.jpg", withExifOrientation(jpegOf(sidewaysPicture()), 6));
    auto const tool = [&dir](std::vector<std::string> const& argv, std::string const& output) {
        return convertWith(argv, dir / output);
    };
    auto const in = [&dir](char const* name) { return (dir / name).string(); };
    auto const out = [&dir](char const* name) { return (dir / name).string(); };
    // The makers outlive this function: they hold copies of the helpers, which refer to the caller's folder.
    std::vector<Made> cases {
        { "HEIC", ImageFormat::HEIF,
            [=](auto) {
                return tool({ "heif-enc", "-q", "90", "--no-alpha", in("upright.png"), "-o", out("a.heic") }, "a.heic");
            } },
        { "HEIC turned by its irot property", ImageFormat::HEIF, [](auto) { return heicTurnedByItsProperty(); } },
        { "AVIF", ImageFormat::AVIF,
            [=](auto) {
                return tool(
                    { "heif-enc", "-A", "-q", "90", "--no-alpha", in("upright.png"), "-o", out("a.avif") }, "a.avif");
            } },
        { "WebP turned by its EXIF orientation", ImageFormat::WebP,
            [=](auto) {
                return tool(
                    { "cwebp", "-quiet", "-metadata", "exif", in("sideways.jpg"), "-o", out("a.webp") }, "a.webp");
            } },
        { "TIFF turned by its Orientation tag", ImageFormat::TIFF,
            [=](auto) {
                return tool({ "convert", in("sideways.png"), "-orient", "RightTop", out("a.tif") }, "a.tif");
            } },
        { "BMP, 24 bits", ImageFormat::BMP,
            [=](auto) {
                return tool({ "convert", in("upright.png"), "-alpha", "off", "BMP3:" + out("a.bmp") }, "a.bmp");
            } },
        { "BMP, 8-bit palette", ImageFormat::BMP,
            [=](auto) {
                return tool({ "convert", in("upright.png"), "-type", "Palette", "BMP3:" + out("p.bmp") }, "p.bmp");
            } },
        { "BMP, 32 bits with channel masks", ImageFormat::BMP,
            [=](auto) {
                return tool({ "convert", in("upright.png"), "-alpha", "on", "BMP:" + out("m.bmp") }, "m.bmp");
            } },
    };
    return cases;
}

TEST(PhotoFormatsTest, EveryFormatIsPreparedUprightIntoAJPEGOfTheProfileSize)
{
    TempDir const dir;
    PhotoQualityProfile const standard = photoQualityProfile(PhotoQuality::Standard);
    for (Made const& made : madeFormats(dir)) {
        std::string const bytes = made.make(dir.path());
        ASSERT_FALSE(bytes.empty()) << made.name;
        EXPECT_EQ(sniffImageFormat(bytes), made.format) << made.name;
        auto const prepared = prepareNewPhoto(bytes, standard);
        ASSERT_THAT(prepared, IsOk()) << made.name;
        EXPECT_EQ(detectImageMIME(*prepared), "image/jpeg") << made.name;
        auto const photo = decodeJPEG(*prepared);
        ASSERT_TRUE(photo.has_value()) << made.name;
        EXPECT_EQ(photo->width, standard.maxDimension) << made.name;
        EXPECT_EQ(photo->height, standard.maxDimension * Height / Width) << made.name;
        EXPECT_THAT(pixelAt(*photo, photo->width / 8, photo->height / 8), NearColour(Red)) << made.name;
        EXPECT_THAT(pixelAt(*photo, photo->width * 7 / 8, photo->height / 8), NearColour(White)) << made.name;
        EXPECT_THAT(pixelAt(*photo, photo->width / 8, photo->height * 7 / 8), NearColour(White)) << made.name;
    }
}

// Each of these decoders asks the process's decode budget before it allocates the raster: while the whole budget
// is taken it waits, and the image it hands out holds its share until it is destroyed.
TEST(PhotoFormatsTest, EveryDecoderWaitsForTheSharedDecodeBudgetAndHoldsItsShareWhileTheImageLives)
{
    using namespace std::chrono_literals;
    TempDir const dir;
    DecodeBudget& budget = DecodeBudget::process();
    for (Made const& made : madeFormats(dir)) {
        SCOPED_TRACE(made.name);
        std::string const bytes = made.make(dir.path());
        ASSERT_FALSE(bytes.empty());
        auto everything = budget.reserve(budget.capacity(), 0ms);
        ASSERT_TRUE(everything.has_value());
        auto decoding = std::async(std::launch::async, [&bytes] { return decodeImage(bytes); });
        EXPECT_EQ(decoding.wait_for(100ms), std::future_status::timeout) << "decoded while the budget was taken";
        everything.reset();
        auto decoded = decoding.get();
        ASSERT_TRUE(decoded.has_value());
        ASSERT_NE(decoded->reservation, nullptr);
        EXPECT_GE(decoded->reservation->bytes(), decoded->pixels.size());
        EXPECT_EQ(budget.inUse(), decoded->reservation->bytes());
        decoded.reset();
        EXPECT_EQ(budget.inUse(), 0u);
    }
}

} // namespace
} // namespace trovefold::inventory
