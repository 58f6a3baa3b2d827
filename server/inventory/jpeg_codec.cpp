// jpeg_codec.cpp: JPEG decoding and encoding through libjpeg-turbo, with errors turned into return values.
#include "server/inventory/image_codecs.h"

#include "server/inventory/photo_processing.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace trovefold::inventory {
namespace {

// libjpeg's default error_exit calls exit(); ours jumps back to the one small function that called into the
// library. Every such function keeps only trivially destructible locals, so the jump skips no destructor.
struct JpegErrorManager {
    jpeg_error_mgr base; // first member: libjpeg hands us a pointer to it
    std::jmp_buf jump;
};

[[noreturn]] void jumpOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

void handleMessage(j_common_ptr info, int level)
{
    // A cut-off file only warns and is then padded with grey; a half-grey photo would be stored as if it were the
    // upload, so a premature end counts as a failure and the upload is kept as it came.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
    // Other warnings (stray bytes before a marker and the like) are common in camera files and decode fine.
}

void installErrorManager(JpegErrorManager& manager)
{
    jpeg_std_error(&manager.base);
    manager.base.error_exit = jumpOnError;
    manager.base.emit_message = handleMessage;
}

/// Processor time of the calling thread.
std::chrono::nanoseconds threadTime() noexcept
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// libjpeg calls this often while it reads scans and writes rows: the one place to stop a decode that would take too
// long, by the scan count or by the processor time spent.
struct JpegProgress {
    jpeg_progress_mgr base; // first member: libjpeg hands us a pointer to it
    std::chrono::nanoseconds deadline {};
};

void watchProgress(j_common_ptr info)
{
    auto const* progress = reinterpret_cast<JpegProgress const*>(info->progress);
    auto const* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > MaxJPEGScans || threadTime() > progress->deadline)
        std::longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

struct JpegDecoder {
    JpegErrorManager error {};
    JpegProgress progress {};
    jpeg_decompress_struct info {};
    bool created = false;

    JpegDecoder() = default;
    JpegDecoder(JpegDecoder const&) = delete; // libjpeg keeps a pointer to `error`
    JpegDecoder& operator=(JpegDecoder const&) = delete;
    ~JpegDecoder()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

// Smallest DCT scale (n/8, n in 1, 2, 4, 8 — the ones with SIMD paths) whose output still covers the size the
// image will be resized to, so later bilinear steps see at least as many pixels as the final image has.
int scaleNumerator(std::int64_t width, std::int64_t height, int fitLongSide)
{
    std::int64_t const longer = std::max(width, height);
    if (fitLongSide <= 0 || longer <= fitLongSide)
        return 8;
    double const s = static_cast<double>(fitLongSide) / static_cast<double>(longer);
    auto const targetWidth = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(width) * s));
    auto const targetHeight = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(height) * s));
    for (int numerator : { 1, 2, 4 }) {
        std::int64_t const scaledWidth = (width * numerator + 7) / 8;
        std::int64_t const scaledHeight = (height * numerator + 7) / 8;
        if (scaledWidth >= targetWidth && scaledHeight >= targetHeight)
            return numerator;
    }
    return 8;
}

bool readHeader(JpegDecoder& decoder, std::string_view bytes, int fitLongSide)
{
    if (setjmp(decoder.error.jump) != 0)
        return false;
    jpeg_create_decompress(&decoder.info);
    decoder.created = true;
    decoder.progress.base.progress_monitor = watchProgress;
    decoder.progress.deadline = threadTime() + MaxJPEGDecodeTime;
    decoder.info.progress = &decoder.progress.base;
    jpeg_mem_src(
        &decoder.info, reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&decoder.info, TRUE) != JPEG_HEADER_OK)
        return false;
    if (decoder.info.image_width == 0 || decoder.info.image_height == 0
        || static_cast<std::int64_t>(decoder.info.image_width) * decoder.info.image_height > MaxDecodedPixels)
        return false;
    bool const cmyk = decoder.info.jpeg_color_space == JCS_CMYK || decoder.info.jpeg_color_space == JCS_YCCK;
    decoder.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    decoder.info.scale_num
        = static_cast<unsigned>(scaleNumerator(decoder.info.image_width, decoder.info.image_height, fitLongSide));
    decoder.info.scale_denom = 8;
    jpeg_calc_output_dimensions(&decoder.info);
    return decoder.info.output_components == 4;
}

// A progressive image keeps the coefficients of every block until its last scan; the rest of libjpeg's memory is
// a few rows.
std::size_t workingBytes(jpeg_decompress_struct const& info)
{
    std::size_t bytes = std::size_t { info.output_width } * 64 * 4;
    if (!info.progressive_mode && !info.buffered_image)
        return bytes;
    for (int i = 0; i < info.num_components; ++i) {
        jpeg_component_info const& component = info.comp_info[i];
        bytes += std::size_t { component.width_in_blocks } * component.height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

bool readPixels(JpegDecoder& decoder, std::uint8_t* out, std::size_t stride)
{
    if (setjmp(decoder.error.jump) != 0)
        return false;
    if (!jpeg_start_decompress(&decoder.info))
        return false;
    JSAMPROW rows[16];
    while (decoder.info.output_scanline < decoder.info.output_height) {
        JDIMENSION const first = decoder.info.output_scanline;
        JDIMENSION const count = std::min<JDIMENSION>(16, decoder.info.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = out + (first + i) * stride;
        if (jpeg_read_scanlines(&decoder.info, rows, count) == 0)
            return false;
    }
    jpeg_finish_decompress(&decoder.info);
    return true;
}

// Photoshop writes CMYK inverted and marks it with an Adobe segment; other writers store plain ink amounts.
void cmykToRgba(RgbaImage& image, bool inverted)
{
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        std::uint8_t* p = image.pixels.data() + i;
        int c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
        p[3] = 255;
    }
}

struct JpegEncoder {
    JpegErrorManager error {};
    jpeg_compress_struct info {};
    bool created = false;
    unsigned char* output = nullptr; // malloc'ed by jpeg_mem_dest
    unsigned long outputSize = 0;

    JpegEncoder() = default;
    JpegEncoder(JpegEncoder const&) = delete; // libjpeg keeps pointers to `error`, `output` and `outputSize`
    JpegEncoder& operator=(JpegEncoder const&) = delete;
    ~JpegEncoder()
    {
        if (created)
            jpeg_destroy_compress(&info);
        std::free(output);
    }
};

// Transparent parts go onto white: a JPEG has no alpha, and white is what the page shows behind a photo.
void flattenRow(std::uint8_t const* rgba, std::uint8_t* rgb, int width)
{
    for (int x = 0; x < width; ++x, rgba += 4, rgb += 3) {
        unsigned const alpha = rgba[3];
        if (alpha == 255) {
            rgb[0] = rgba[0];
            rgb[1] = rgba[1];
            rgb[2] = rgba[2];
            continue;
        }
        unsigned const white = 255 * (255 - alpha);
        for (int c = 0; c < 3; ++c)
            rgb[c] = static_cast<std::uint8_t>((rgba[c] * alpha + white + 127) / 255);
    }
}

bool compress(JpegEncoder& encoder, RgbaImage const& image, int quality, std::uint8_t* rowBuffer)
{
    if (setjmp(encoder.error.jump) != 0)
        return false;
    jpeg_create_compress(&encoder.info);
    encoder.created = true;
    jpeg_mem_dest(&encoder.info, &encoder.output, &encoder.outputSize);
    encoder.info.image_width = static_cast<JDIMENSION>(image.width);
    encoder.info.image_height = static_cast<JDIMENSION>(image.height);
    encoder.info.input_components = 3;
    encoder.info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&encoder.info);
    jpeg_set_quality(&encoder.info, quality, TRUE);
    jpeg_start_compress(&encoder.info, TRUE);
    while (encoder.info.next_scanline < encoder.info.image_height) {
        flattenRow(image.pixel(0, static_cast<int>(encoder.info.next_scanline)), rowBuffer, image.width);
        JSAMPROW row = rowBuffer;
        jpeg_write_scanlines(&encoder.info, &row, 1);
    }
    jpeg_finish_compress(&encoder.info);
    return true;
}

} // namespace

std::optional<RgbaImage> decodeJPEG(std::string_view bytes, int fitLongSide, ImageSize* fileSize)
{
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF
        || static_cast<unsigned char>(bytes[1]) != 0xD8)
        return std::nullopt;
    JpegDecoder decoder;
    installErrorManager(decoder.error);
    decoder.info.err = &decoder.error.base;
    if (!readHeader(decoder, bytes, fitLongSide))
        return std::nullopt;
    auto const rasterBytes = std::size_t { decoder.info.output_width } * decoder.info.output_height * 4;
    auto reservation = reserveForDecode(rasterBytes, workingBytes(decoder.info));
    if (!reservation)
        return std::nullopt;
    RgbaImage image
        = RgbaImage::blank(static_cast<int>(decoder.info.output_width), static_cast<int>(decoder.info.output_height));
    image.reservation = std::move(reservation);
    if (!readPixels(decoder, image.pixels.data(), static_cast<std::size_t>(image.width) * 4))
        return std::nullopt;
    if (decoder.info.out_color_space == JCS_CMYK)
        cmykToRgba(image, decoder.info.saw_Adobe_marker != 0);
    if (fileSize != nullptr)
        *fileSize = { static_cast<int>(decoder.info.image_width), static_cast<int>(decoder.info.image_height) };
    return image;
}

Result<std::string> encodeJPEG(RgbaImage const& image, int quality)
{
    if (image.width <= 0 || image.height <= 0
        || image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return fail(PhotoSaveFailedMessage);
    std::vector<std::uint8_t> rowBuffer(static_cast<std::size_t>(image.width) * 3);
    JpegEncoder encoder;
    installErrorManager(encoder.error);
    encoder.info.err = &encoder.error.base;
    if (!compress(encoder, image, std::clamp(quality, 1, 100), rowBuffer.data()) || encoder.output == nullptr)
        return fail(PhotoSaveFailedMessage);
    return std::string(reinterpret_cast<char const*>(encoder.output), encoder.outputSize);
}

} // namespace trovefold::inventory
