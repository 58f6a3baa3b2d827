// image_mime_test.cpp: media types recognised from content.
#include "server/core/image_mime.h"

#include <string>

#include <gtest/gtest.h>

namespace trovefold {
namespace {

using namespace std::string_literals;

struct Case {
    char const* label;
    std::string bytes;
    char const* expected;
};

/// Two MPEG-1 Layer III frame headers (128 kbit/s, 44.1 kHz): the second where the first frame's 417 bytes end.
std::string mp3Frames(bool withSecondHeader)
{
    std::string const header = "\xFF\xFB\x90\x64"s;
    std::string bytes = header + std::string(417 - header.size(), '\x01');
    if (withSecondHeader)
        bytes += header;
    return bytes;
}

TEST(ImageMimeTest, PhotoSignaturesComeFirst)
{
    Case const cases[] = {
        { "png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png" },
        { "png signature only", "\x89PNG\r\n\x1A\n"s, "image/png" },
        { "jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg" },
        { "jpeg three bytes", "\xFF\xD8\xFF"s, "image/jpeg" },
        { "gif89a", "GIF89a", "image/gif" },
        { "gif87a", "GIF87a\x01\x00"s, "image/gif" },
        { "webp", "RIFF\x24\x00\x00\x00WEBP"s, "image/webp" },
        { "webp with chunk", "RIFF\x24\x00\x00\x00WEBPVP8L"s, "image/webp" },
        { "bmp two bytes", "BM", "image/bmp" },
        { "bmp", "BM\x36\x00\x00\x00"s, "image/bmp" },
        // Shorter than a signature: the sniffing rules decide.
        { "png cut short", "\x89PNG\r\n\x1A"s, "application/octet-stream" },
        { "jpeg cut short", "\xFF\xD8"s, "text/plain" },
        { "gif other version", "GIF88a", "text/plain" },
        { "riff that is not webp", "RIFF\x24\x00\x00\x00WEBX"s, "application/octet-stream" },
        { "riff too short", "RIFF\x00\x00\x00\x00WEB"s, "application/octet-stream" },
        { "single B", "B", "text/plain" },
        { "empty", "", "text/plain" },
        { "html photo", "<html><body>", "text/html" },
        { "icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon" },
        { "unknown binary", "\x00\x01\x02\x03"s, "application/octet-stream" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(detectImageMIME(c.bytes), c.expected) << c.label;
}

TEST(ImageMimeTest, ScriptableAndTextSignatures)
{
    Case const cases[] = {
        { "doctype", "<!DOCTYPE html>\n<html>", "text/html" },
        { "doctype any case", "<!doctype HTML>", "text/html" },
        { "html with attribute", "<html lang=\"ru\">", "text/html" },
        { "leading white space", " \t\r\n\f<HTML>", "text/html" },
        { "head", "<head>", "text/html" },
        { "script", "<ScRiPt src=x>", "text/html" },
        { "iframe", "<iframe>", "text/html" },
        { "h1", "<h1>Title</h1>", "text/html" },
        { "div", "<div>", "text/html" },
        { "font", "<font>", "text/html" },
        { "table", "<table>", "text/html" },
        { "anchor", "<a href=\"x\">", "text/html" },
        { "style", "<style>", "text/html" },
        { "title", "<title>", "text/html" },
        { "bold", "<b>", "text/html" },
        { "body", "<body>", "text/html" },
        { "line break", "<br>", "text/html" },
        { "paragraph", "<p>text", "text/html" },
        { "comment", "<!-- note -->", "text/html" },
        { "html wins over binary", "<p>\x00\x01"s, "text/html" },
        { "tag needs a terminator", "<html", "text/plain" },
        { "longer tag is not html", "<htmlx>", "text/plain" },
        { "other tag", "<span>", "text/plain" },
        { "comment without blank", "<!--x-->", "text/plain" },
        { "xml", "<?xml version=\"1.0\"?>", "text/xml" },
        { "xml after white space", "\n <?xml", "text/xml" },
        { "xml is case-sensitive", "<?XML", "text/plain" },
        { "pdf", "%PDF-1.7\n\x00\x01"s, "application/pdf" },
        { "pdf must start the data", " %PDF-1.7", "text/plain" },
        { "postscript", "%!PS-Adobe-3.0", "application/postscript" },
        { "utf-16be bom", "\xFE\xFF\x00\x41\x00\x42"s, "text/plain" },
        { "utf-16le bom", "\xFF\xFE\x41\x00\x42\x00"s, "text/plain" },
        { "utf-8 bom", "\xEF\xBB\xBF\x00\x01"s, "text/plain" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(sniffContentType(c.bytes), c.expected) << c.label;
}

TEST(ImageMimeTest, MediaAndArchiveSignatures)
{
    Case const cases[] = {
        { "icon", "\x00\x00\x01\x00"s, "image/x-icon" },
        { "cursor", "\x00\x00\x02\x00"s, "image/x-icon" },
        { "webp needs a VP chunk here", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp" },
        { "webp without chunk", "RIFF\x24\x00\x00\x00WEBPXX"s, "application/octet-stream" },
        { "png", "\x89PNG\r\n\x1A\n"s, "image/png" },
        { "aiff",
            "FORM\x00\x00\x10\x00"
            "AIFF"s,
            "audio/aiff" },
        { "mp3 with id3", "ID3\x03\x00"s, "audio/mpeg" },
        { "ogg", "OggS\x00\x02"s, "application/ogg" },
        { "midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi" },
        { "avi",
            "RIFF\x24\x00\x00\x00"
            "AVI LIST"s,
            "video/avi" },
        { "wave", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/wave" },
        { "mp4 major brand",
            "\x00\x00\x00\x18"
            "ftypmp42\x00\x00\x00\x00"
            "mp42isom"s,
            "video/mp4" },
        { "mp4 compatible brand",
            "\x00\x00\x00\x18"
            "ftypisom\x00\x00\x02\x00"
            "isommp41"s,
            "video/mp4" },
        { "mp4 box longer than data",
            "\x00\x00\x00\x40"
            "ftypmp42\x00\x00\x00\x00"s,
            "application/octet-stream" },
        { "ftyp without mp4 brand",
            "\x00\x00\x00\x14"
            "ftypqt  \x00\x00\x00\x00qt  "s,
            "application/octet-stream" },
        { "webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\x82\x84webm\x42\x87\x81\x04"s,
            "video/webm" },
        { "matroska is not webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska\x42\x87"s,
            "application/octet-stream" },
        { "mp3 frames", mp3Frames(true), "audio/mpeg" },
        { "mp3 single frame", mp3Frames(false), "application/octet-stream" },
        { "gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip" },
        { "zip", "PK\x03\x04\x14\x00"s, "application/zip" },
        { "rar", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(sniffContentType(c.bytes), c.expected) << c.label;
}

TEST(ImageMimeTest, TextUnlessABinaryByteAppears)
{
    Case const cases[] = {
        { "plain", "hello, world\n", "text/plain" },
        { "text controls", "tab\t lf\n ff\f cr\r esc\x1b", "text/plain" },
        { "utf-8", "Коробка 😀", "text/plain" },
        { "nul", "abc\x00"s, "application/octet-stream" },
        { "vertical tab", "abc\x0B", "application/octet-stream" },
        { "shift out", "abc\x0E", "application/octet-stream" },
        { "unit separator", "abc\x1F", "application/octet-stream" },
        // Only the first 1445 bytes are looked at.
        { "binary beyond the header", std::string(1445, 'a') + "\x00"s, "text/plain" },
        { "binary at the header's end", std::string(1444, 'a') + "\x00"s, "application/octet-stream" },
        { "tag beyond the header", std::string(1445, ' ') + "<html>", "text/plain" },
    };
    for (Case const& c : cases)
        EXPECT_EQ(sniffContentType(c.bytes), c.expected) << c.label;
}

} // namespace
} // namespace trovefold
