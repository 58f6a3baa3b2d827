// base64_test.cpp: both Base64 alphabets and the strict decoder against the RFC 4648 test vectors and the PKCE example
// of RFC 7636.
#include "server/core/base64.h"

#include <gtest/gtest.h>

#include "server/core/ids.h"

namespace trovefold {
namespace {

TEST(Base64Test, EncodesTheRfc4648Vectors)
{
    struct Case {
        std::string_view input, standard, url;
    };
    // RFC 4648 section 10, plus bytes that differ between the two alphabets (0xfb 0xff -> "+/" vs "-_").
    for (auto const& c : std::initializer_list<Case> { { "", "", "" }, { "f", "Zg==", "Zg" }, { "fo", "Zm8=", "Zm8" },
             { "foo", "Zm9v", "Zm9v" }, { "foob", "Zm9vYg==", "Zm9vYg" }, { "fooba", "Zm9vYmE=", "Zm9vYmE" },
             { "foobar", "Zm9vYmFy", "Zm9vYmFy" }, { "\xfb\xff\xbf", "+/+/", "-_-_" } }) {
        EXPECT_EQ(base64Encode(c.input), c.standard) << c.input;
        EXPECT_EQ(base64UrlEncode(c.input), c.url) << c.input;
        EXPECT_EQ(base64Decode(c.standard), c.input) << c.standard;
    }
}

TEST(Base64Test, DecodingIsStrictButSkipsLineBreaks)
{
    EXPECT_EQ(base64Decode("Zm9v\r\nYmE=\n"), "fooba");
    // Missing padding, a foreign alphabet, data after padding, a lone padding group, a stray blank.
    for (std::string_view bad : { "Zg", "Zm9", "-_-_", "Zg==Zg==", "Zm9vY===", "====", "Zm9 v" })
        EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
}

TEST(Base64Test, PkceChallengeOfTheRfc7636Example)
{
    // RFC 7636 appendix B.
    EXPECT_EQ(base64UrlEncode(sha256Digest("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
        "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

} // namespace
} // namespace trovefold
