// wire_test.cpp: finding the end of a request head however its bytes arrive, and counting its lines.
#include "server/http/wire.h"

#include <string>

#include <gtest/gtest.h>

namespace trovefold::server {
namespace {

constexpr auto None = std::string_view::npos;

/// Where the head ends when all of `bytes` is scanned at once, when it arrives split at each place in turn, and
/// when it arrives byte by byte must all agree.
void expectEnd(std::string const& bytes, std::size_t end, std::size_t headerLines)
{
    SCOPED_TRACE(bytes);
    HeadScanner whole;
    EXPECT_EQ(whole.scan(bytes), end);
    EXPECT_EQ(whole.headerLines(), headerLines);
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        HeadScanner parts;
        std::size_t const first = parts.scan(std::string_view(bytes).substr(0, split));
        std::size_t const second = parts.scan(bytes);
        EXPECT_EQ(first == None ? second : first, end) << "split at " << split;
        EXPECT_EQ(parts.headerLines(), headerLines) << "split at " << split;
    }
    HeadScanner bytewise;
    std::size_t found = None;
    for (std::size_t size = 1; size <= bytes.size() && found == None; ++size)
        found = bytewise.scan(std::string_view(bytes).substr(0, size));
    EXPECT_EQ(found, end);
}

TEST(HeadScannerTest, FindsTheFirstBlankLineWhereverThePacketsEnd)
{
    struct Case {
        std::string bytes;
        std::size_t end;
        std::size_t headerLines;
    };
    Case const cases[] = {
        { "GET / HTTP/1.1\r\n\r\n", 18, 0 },
        { "GET / HTTP/1.1\n\n", 16, 0 },
        { "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\nGET /next HTTP/1.1\r\n\r\n", 30, 2 },
        { "GET / HTTP/1.1\r\nA: 1\n\r\n", 23, 1 },
        { "GET / HTTP/1.1\r\nA: 1\r\n", None, 1 },
        { "GET / HTTP/1.1\r\nA: 1\r\n\r", None, 1 },
        { "GET / HTTP/1.1\r\n\rX\r\n", None, 1 }, // a lone CR is no blank line
        { "\r\n\r\n", 4, 0 },
        { "", None, 0 },
    };
    for (auto const& [bytes, end, headerLines] : cases)
        expectEnd(bytes, end, headerLines);
}

} // namespace
} // namespace trovefold::server
