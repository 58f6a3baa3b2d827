// ids.cpp: identifiers, hashes and time through OpenSSL and the system clock.
#include "server/core/ids.h"

#include <array>
#include <chrono>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace trovefold {

Result<> secureRandom(std::span<std::byte> out)
{
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size())) != 1)
        return fail("secure random source failed");
    return {};
}

std::string hexLower(std::span<std::byte const> bytes)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::byte const b : bytes) {
        auto const value = std::to_integer<unsigned>(b);
        out.push_back(Digits[value >> 4]);
        out.push_back(Digits[value & 0xF]);
    }
    return out;
}

std::string newId()
{
    std::array<std::byte, 16> bytes {};
    if (!secureRandom(bytes))
        return std::to_string(nowMillis());
    bytes[6] = (bytes[6] & std::byte { 0x0F }) | std::byte { 0x40 };
    bytes[8] = (bytes[8] & std::byte { 0x3F }) | std::byte { 0x80 };
    std::string const hex = hexLower(bytes);
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-'
        + hex.substr(20);
}

namespace {

// Digests of bytes in memory cannot fail with the default provider; a failure would leave zero bytes, which name
// nothing and match nothing.
std::string digestOf(std::string_view bytes, EVP_MD const* kind, std::size_t size)
{
    std::string digest(size, '\0');
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, kind, nullptr);
    return digest;
}

std::string hexOf(std::string const& digest)
{
    return hexLower(std::as_bytes(std::span(digest.data(), digest.size())));
}

} // namespace

std::string sha256Digest(std::string_view bytes) { return digestOf(bytes, EVP_sha256(), 32); }

std::string sha256Hex(std::string_view bytes) { return hexOf(sha256Digest(bytes)); }

std::string md5Digest(std::string_view bytes) { return digestOf(bytes, EVP_md5(), 16); }

std::string md5Hex(std::string_view bytes) { return hexOf(md5Digest(bytes)); }

std::int64_t nowMillis() noexcept
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace trovefold
