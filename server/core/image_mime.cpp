// image_mime.cpp: media types by content: the photo signatures, then the WHATWG MIME sniffing rules.
#include "server/core/image_mime.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace trovefold {

namespace {

using Bytes = std::span<unsigned char const>;

/// Sniffing looks at no more than this many leading bytes (the WHATWG "resource header").
constexpr std::size_t ResourceHeaderLength = 1445;

struct Pattern {
    std::string_view bytes;
    std::string_view mask; ///< same length as `bytes`; empty means all 0xFF
    bool skipLeadingWhitespace = false;
    std::string_view type;
};

bool isWhitespaceByte(unsigned char b) noexcept
{
    return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

bool isTagTerminatingByte(unsigned char b) noexcept { return b == 0x20 || b == 0x3E; }

/// The WHATWG pattern-matching algorithm: `input` matches where every byte, masked, equals the pattern byte.
bool matchesPattern(Bytes input, Pattern const& pattern) noexcept
{
    std::size_t s = 0;
    if (pattern.skipLeadingWhitespace) {
        while (s < input.size() && isWhitespaceByte(input[s]))
            ++s;
    }
    if (input.size() - s < pattern.bytes.size())
        return false;
    for (std::size_t p = 0; p < pattern.bytes.size(); ++p) {
        auto const mask = pattern.mask.empty() ? 0xFFu : static_cast<unsigned char>(pattern.mask[p]);
        if ((input[s + p] & mask) != static_cast<unsigned char>(pattern.bytes[p]))
            return false;
    }
    return true;
}

/// The HTML tags that make a resource scriptable HTML: the tag (case-insensitive, after leading white space)
/// followed by a blank or ">".
bool matchesHtml(Bytes input) noexcept
{
    static constexpr std::array<std::string_view, 17> Tags = { "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME",
        "<H1", "<DIV", "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--" };
    std::size_t s = 0;
    while (s < input.size() && isWhitespaceByte(input[s]))
        ++s;
    for (std::string_view const tag : Tags) {
        if (input.size() - s <= tag.size())
            continue; // the terminating byte is part of the pattern
        bool matched = true;
        for (std::size_t p = 0; p < tag.size() && matched; ++p) {
            auto const c = static_cast<unsigned char>(tag[p]);
            // Letters compare without case (mask 0xDF); "<", "!", "-", " " and digits compare exactly.
            bool const letter = c >= 'A' && c <= 'Z';
            matched = (input[s + p] & (letter ? 0xDFu : 0xFFu)) == c;
        }
        if (matched && isTagTerminatingByte(input[s + tag.size()]))
            return true;
    }
    return false;
}

// Masks of the WHATWG tables, spelled as bytes.
constexpr std::string_view Mask4Skip4Then4 = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF";
constexpr std::string_view MaskWebp = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF";
using namespace std::string_view_literals;

constexpr std::array ScriptablePatterns = {
    Pattern { "<?xml"sv, {}, true, "text/xml"sv },
    Pattern { "%PDF-"sv, {}, false, "application/pdf"sv },
};

constexpr std::array TextPatterns = {
    Pattern { "%!PS-Adobe-"sv, {}, false, "application/postscript"sv },
    Pattern { "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain"sv }, // UTF-16BE byte order mark
    Pattern { "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain"sv }, // UTF-16LE byte order mark
    Pattern { "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain"sv }, // UTF-8 byte order mark
};

constexpr std::array ImagePatterns = {
    Pattern { "\x00\x00\x01\x00"sv, {}, false, "image/x-icon"sv },
    Pattern { "\x00\x00\x02\x00"sv, {}, false, "image/x-icon"sv },
    Pattern { "BM"sv, {}, false, "image/bmp"sv },
    Pattern { "GIF87a"sv, {}, false, "image/gif"sv },
    Pattern { "GIF89a"sv, {}, false, "image/gif"sv },
    Pattern { "RIFF\x00\x00\x00\x00WEBPVP"sv, MaskWebp, false, "image/webp"sv },
    Pattern { "\x89PNG\r\n\x1A\n"sv, {}, false, "image/png"sv },
    Pattern { "\xFF\xD8\xFF"sv, {}, false, "image/jpeg"sv },
};

constexpr std::array AudioVideoPatterns = {
    Pattern { "FORM\x00\x00\x00\x00"
              "AIFF"sv,
        Mask4Skip4Then4, false, "audio/aiff"sv },
    Pattern { "ID3"sv, {}, false, "audio/mpeg"sv },
    Pattern { "OggS\x00"sv, {}, false, "application/ogg"sv },
    Pattern { "MThd\x00\x00\x00\x06"sv, {}, false, "audio/midi"sv },
    Pattern { "RIFF\x00\x00\x00\x00"
              "AVI "sv,
        Mask4Skip4Then4, false, "video/avi"sv },
    Pattern { "RIFF\x00\x00\x00\x00WAVE"sv, Mask4Skip4Then4, false, "audio/wave"sv },
};

constexpr std::array ArchivePatterns = {
    Pattern { "\x1F\x8B\x08"sv, {}, false, "application/x-gzip"sv },
    Pattern { "PK\x03\x04"sv, {}, false, "application/zip"sv },
    Pattern { "Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"sv },
};

template <std::size_t N>
std::optional<std::string_view> firstMatch(Bytes input, std::array<Pattern, N> const& patterns) noexcept
{
    for (Pattern const& pattern : patterns) {
        if (matchesPattern(input, pattern))
            return pattern.type;
    }
    return std::nullopt;
}

std::uint32_t bigEndian32(Bytes input, std::size_t at) noexcept
{
    return (std::uint32_t { input[at] } << 24) | (std::uint32_t { input[at + 1] } << 16)
        | (std::uint32_t { input[at + 2] } << 8) | std::uint32_t { input[at + 3] };
}

bool hasBytesAt(Bytes input, std::size_t at, std::string_view expected) noexcept
{
    if (at > input.size() || input.size() - at < expected.size())
        return false;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        if (input[at + k] != static_cast<unsigned char>(expected[k]))
            return false;
    }
    return true;
}

/// An ISO base media file whose "ftyp" box names an "mp4" brand.
bool matchesMp4(Bytes input) noexcept
{
    if (input.size() < 12)
        return false;
    std::uint32_t const boxSize = bigEndian32(input, 0);
    if (input.size() < boxSize || boxSize % 4 != 0)
        return false;
    if (!hasBytesAt(input, 4, "ftyp"))
        return false;
    if (hasBytesAt(input, 8, "mp4"))
        return true;
    // Compatible brands follow the major brand and the minor version.
    for (std::size_t at = 16; at < boxSize; at += 4) {
        if (hasBytesAt(input, at, "mp4"))
            return true;
    }
    return false;
}

/// Length of the EBML variable-size integer starting at `at`: one more than its leading zero bits, at most 8.
std::size_t ebmlVintLength(Bytes input, std::size_t at) noexcept
{
    unsigned mask = 0x80;
    std::size_t length = 1;
    while (length < 8 && length < input.size() && (input[at] & mask) == 0) {
        mask >>= 1;
        ++length;
    }
    return length;
}

/// An EBML document whose DocType element (0x4282), within the first 38 bytes, reads "webm".
bool matchesWebm(Bytes input) noexcept
{
    if (!hasBytesAt(input, 0, "\x1A\x45\xDF\xA3"))
        return false;
    for (std::size_t at = 4; at < input.size() && at < 38; ++at) {
        if (!hasBytesAt(input, at, "\x42\x82"))
            continue;
        std::size_t cursor = at + 2;
        if (cursor >= input.size())
            return false;
        cursor += ebmlVintLength(input, cursor);
        if (cursor + 4 >= input.size())
            return false;
        while (cursor < input.size() && input[cursor] == 0x00) // the DocType value may be padded
            ++cursor;
        if (hasBytesAt(input, cursor, "webm"))
            return true;
    }
    return false;
}

struct Mp3Frame {
    bool mpeg1 = false;
    std::uint32_t bitRate = 0;
    std::uint32_t sampleRate = 0;
    bool padded = false;
};

/// The header of an MPEG audio Layer III frame at `at`, if one is there.
std::optional<Mp3Frame> mp3FrameAt(Bytes input, std::size_t at) noexcept
{
    if (at > input.size() || input.size() - at < 4)
        return std::nullopt;
    // Frame sync: eleven set bits. (The published algorithm says "and" between the two byte tests, which would
    // accept a frame with half a sync word; both halves are required here.)
    if (input[at] != 0xFF || (input[at + 1] & 0xE0) != 0xE0)
        return std::nullopt;
    unsigned const version = (input[at + 1] & 0x18) >> 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
    unsigned const layer = (input[at + 1] & 0x06) >> 1;   // 1: Layer III
    unsigned const bitRateIndex = (input[at + 2] & 0xF0) >> 4;
    unsigned const sampleRateIndex = (input[at + 2] & 0x0C) >> 2;
    if (version == 1 || layer != 1 || bitRateIndex == 15 || sampleRateIndex == 3)
        return std::nullopt;
    static constexpr std::array<std::uint32_t, 15> Mpeg1Rates = { 0, 32000, 40000, 48000, 56000, 64000, 80000, 96000,
        112000, 128000, 160000, 192000, 224000, 256000, 320000 };
    static constexpr std::array<std::uint32_t, 15> Mpeg2Rates
        = { 0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000 };
    static constexpr std::array<std::uint32_t, 3> SampleRates = { 44100, 48000, 32000 };
    Mp3Frame frame;
    frame.mpeg1 = version == 3;
    frame.bitRate = frame.mpeg1 ? Mpeg1Rates[bitRateIndex] : Mpeg2Rates[bitRateIndex];
    // MPEG-2 halves the sampling rates of MPEG-1, MPEG-2.5 quarters them.
    frame.sampleRate = SampleRates[sampleRateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    frame.padded = (input[at + 2] & 0x02) != 0;
    return frame;
}

/// MPEG audio without an ID3 tag: two consecutive Layer III frame headers, the second where the first frame ends.
bool matchesMp3WithoutId3(Bytes input) noexcept
{
    auto const first = mp3FrameAt(input, 0);
    if (!first)
        return false;
    std::size_t const frameSize
        = (first->mpeg1 ? 144u : 72u) * first->bitRate / first->sampleRate + (first->padded ? 1u : 0u);
    if (frameSize < 4 || frameSize > input.size())
        return false;
    return mp3FrameAt(input, frameSize).has_value();
}

/// Bytes that never occur in text: the C0 controls other than tab, line feed, form feed, carriage return and
/// escape.
bool isBinaryDataByte(unsigned char b) noexcept
{
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

Bytes resourceHeader(std::string_view bytes) noexcept
{
    return Bytes(reinterpret_cast<unsigned char const*>(bytes.data()), std::min(bytes.size(), ResourceHeaderLength));
}

} // namespace

std::string sniffContentType(std::string_view bytes)
{
    Bytes const header = resourceHeader(bytes);
    if (matchesHtml(header))
        return "text/html";
    if (auto const type = firstMatch(header, ScriptablePatterns))
        return std::string(*type);
    if (auto const type = firstMatch(header, TextPatterns))
        return std::string(*type);
    if (auto const type = firstMatch(header, ImagePatterns))
        return std::string(*type);
    if (auto const type = firstMatch(header, AudioVideoPatterns))
        return std::string(*type);
    if (matchesMp4(header))
        return "video/mp4";
    if (matchesWebm(header))
        return "video/webm";
    if (matchesMp3WithoutId3(header))
        return "audio/mpeg";
    if (auto const type = firstMatch(header, ArchivePatterns))
        return std::string(*type);
    for (unsigned char const b : header) {
        if (isBinaryDataByte(b))
            return "application/octet-stream";
    }
    return "text/plain";
}

namespace {

/// HEIF or AVIF by the brands of an ISO base media file's leading "ftyp" box (major brand, minor version, then
/// the compatible brands).
ImageFormat isoImageFormat(std::string_view bytes) noexcept
{
    if (bytes.size() < 16 || bytes.substr(4, 4) != "ftyp")
        return ImageFormat::Unknown;
    auto const byte = [&](std::size_t at) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])); };
    std::size_t const end = std::min(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3), bytes.size());
    static constexpr std::array<std::string_view, 8> HeifBrands
        = { "heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1" };
    auto const isAvif = [](std::string_view brand) { return brand == "avif" || brand == "avis"; };
    auto const isHeif = [](std::string_view brand) { return std::ranges::find(HeifBrands, brand) != HeifBrands.end(); };
    std::string_view const major = bytes.substr(8, 4);
    bool avif = isAvif(major);
    bool heif = isHeif(major);
    for (std::size_t at = 16; at + 4 <= end; at += 4) {
        avif = avif || isAvif(bytes.substr(at, 4));
        heif = heif || isHeif(bytes.substr(at, 4));
    }
    // An AVIF file may carry the general "mif1" as its major brand; its "avif" brand decides.
    if (avif && (isAvif(major) || major == "mif1"))
        return ImageFormat::AVIF;
    return heif ? ImageFormat::HEIF : ImageFormat::Unknown;
}

} // namespace

ImageFormat sniffImageFormat(std::string_view bytes) noexcept
{
    auto const startsWith = [&](std::string_view prefix) { return bytes.starts_with(prefix); };
    if (startsWith("\xFF\xD8\xFF"))
        return ImageFormat::JPEG;
    if (startsWith("\x89PNG\r\n\x1A\n"))
        return ImageFormat::PNG;
    if (startsWith("GIF87a") || startsWith("GIF89a"))
        return ImageFormat::GIF;
    if (bytes.size() >= 12 && startsWith("RIFF") && bytes.substr(8, 4) == "WEBP")
        return ImageFormat::WebP;
    if (startsWith(std::string_view("II*\0", 4)) || startsWith(std::string_view("MM\0*", 4)))
        return ImageFormat::TIFF;
    if (startsWith("BM"))
        return ImageFormat::BMP;
    return isoImageFormat(bytes);
}

std::string detectImageMIME(std::string_view bytes)
{
    switch (sniffImageFormat(bytes)) {
    case ImageFormat::JPEG: return "image/jpeg";
    case ImageFormat::PNG: return "image/png";
    case ImageFormat::GIF: return "image/gif";
    case ImageFormat::WebP: return "image/webp";
    case ImageFormat::HEIF: return "image/heic";
    case ImageFormat::AVIF: return "image/avif";
    case ImageFormat::TIFF: return "image/tiff";
    case ImageFormat::BMP: return "image/bmp";
    case ImageFormat::Unknown: break;
    }
    return sniffContentType(bytes);
}

} // namespace trovefold
