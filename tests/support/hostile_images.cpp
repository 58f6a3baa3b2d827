// hostile_images.cpp: the hostile images, written with libjpeg and by hand.
#include "tests/support/hostile_images.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace trovefold::testing {

std::string progressiveJpegWithEmptyScans(int width, int height, int emptyScans)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr error {};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* output = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &output, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3, 128);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string jpeg(reinterpret_cast<char const*>(output), size);
    std::free(output);

    // Start of scan, 8 bytes: one component (id 1, AC table 0), spectral band 1..63, no successive approximation.
    std::string const emptyScan("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00", 10);
    std::string scans;
    scans.reserve(emptyScan.size() * static_cast<std::size_t>(emptyScans));
    for (int i = 0; i < emptyScans; ++i)
        scans += emptyScan;
    jpeg.insert(jpeg.size() - 2, scans); // before the end-of-image marker
    return jpeg;
}

std::string gifDeclaring(int width, int height, int dataBytes)
{
    auto const little = [](int value) {
        return std::string { static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF) };
    };
    // Header, logical screen with a global table of two colours, the table, then the frame's descriptor.
    std::string gif = "GIF89a" + little(width) + little(height) + std::string("\x80\x00\x00", 3);
    gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    gif += "," + little(0) + little(0) + little(width) + little(height) + std::string(1, '\0');
    gif += '\x02'; // LZW minimum code size
    for (int left = dataBytes; left > 0; left -= 255) {
        int const block = left > 255 ? 255 : left;
        gif += static_cast<char>(block);
        gif += std::string(static_cast<std::size_t>(block), '\0');
    }
    gif += std::string("\x00;", 2);
    return gif;
}

} // namespace trovefold::testing
