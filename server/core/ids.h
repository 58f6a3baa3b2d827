// ids.h: identifiers, hashes and the clock shared by every subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "server/core/result.h"

namespace trovefold {

/// A random version-4 UUID in lower case ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx"); the decimal text of
/// nowMillis() if the system's secure random source fails.
[[nodiscard]] std::string newId();
/// The SHA-256 digest as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256Hex(std::string_view bytes);
/// The raw 32 bytes of the SHA-256 digest.
[[nodiscard]] std::string sha256Digest(std::string_view bytes);
/// The raw 16 bytes of the MD5 digest: for names and checksums others define by it (Drive's md5Checksum, the tag
/// ids every device derives alike), never for security.
[[nodiscard]] std::string md5Digest(std::string_view bytes);
/// Lower-case hexadecimal MD5 of `bytes`.
[[nodiscard]] std::string md5Hex(std::string_view bytes);
/// Wall-clock milliseconds since 1970-01-01T00:00:00Z.
[[nodiscard]] std::int64_t nowMillis() noexcept;
/// Fills `out` from the system's cryptographically secure random source.
[[nodiscard]] Result<> secureRandom(std::span<std::byte> out);
/// Lower-case hexadecimal text of `bytes`.
[[nodiscard]] std::string hexLower(std::span<std::byte const> bytes);

} // namespace trovefold
