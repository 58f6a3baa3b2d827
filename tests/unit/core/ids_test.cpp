// ids_test.cpp: identifiers, hashes and the clock.
#include "server/core/ids.h"

#include <array>
#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/matchers.h"

namespace trovefold {
namespace {

using trovefold::testing::IsOk;

/// Lower-case hexadecimal digits in groups of 8-4-4-4-12 joined by "-".
bool hasUuidShape(std::string const& id)
{
    if (id.size() != 36)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool const dash = i == 8 || i == 13 || i == 18 || i == 23;
        char const c = id[i];
        bool const hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (dash ? c != '-' : !hex)
            return false;
    }
    return true;
}

TEST(IdsTest, NewIdIsALowerCaseVersion4Uuid)
{
    EXPECT_FALSE(hasUuidShape("0123456789abcdef0123456789abcdef0123"));
    EXPECT_FALSE(hasUuidShape("01234567-89AB-4def-8123-456789abcdef"));
    std::set<std::string> seen;
    std::set<char> variants;
    for (int i = 0; i < 2000; ++i) {
        std::string const id = newId();
        ASSERT_EQ(id.size(), 36u) << id;
        ASSERT_TRUE(hasUuidShape(id)) << id;
        EXPECT_EQ(id[14], '4') << id;
        variants.insert(id[19]);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
    // Over 2000 draws every variant digit turns up; a generator stuck on one value would not.
    EXPECT_EQ(variants, (std::set<char> { '8', '9', 'a', 'b' }));
}

TEST(IdsTest, Sha256HexMatchesKnownAnswers)
{
    // FIPS 180-2, appendix B.1 and B.2; the empty string from the same standard's test vectors.
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256Hex(std::string("\0\xff", 2)).size(), 64u);
}

TEST(IdsTest, Md5HexMatchesKnownAnswers)
{
    // RFC 1321, appendix A.5.
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(md5Digest("abc").size(), 16u);
}

TEST(IdsTest, HexLowerWritesTwoDigitsPerByte)
{
    std::array<std::byte, 4> const bytes { std::byte { 0x00 }, std::byte { 0x0f }, std::byte { 0xa0 },
        std::byte { 0xff } };
    EXPECT_EQ(hexLower(bytes), "000fa0ff");
}

TEST(IdsTest, SecureRandomFillsTheBuffer)
{
    std::array<std::byte, 64> first {};
    std::array<std::byte, 64> second {};
    ASSERT_THAT(secureRandom(first), IsOk());
    ASSERT_THAT(secureRandom(second), IsOk());
    EXPECT_NE(first, second);
    EXPECT_NE(first, (std::array<std::byte, 64> {}));
}

TEST(IdsTest, NowMillisIsTheWallClockInMilliseconds)
{
    using namespace std::chrono;
    auto const before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    auto const now = nowMillis();
    auto const after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

} // namespace
} // namespace trovefold
