// fuzz_snapshot.cpp: a downloaded snapshot document, as another device (or anyone with the cloud password) wrote it.
// Whatever the bytes, reading ends in a document or an error; an accepted document encodes to text that reads back
// and encodes to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/sync/snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    auto const snapshot = trovefold::sync::mapToSnapshot(bytes);
    if (!snapshot)
        return 0;
    std::string const encoded = trovefold::sync::encodeSnapshot(*snapshot);
    auto const again = trovefold::sync::mapToSnapshot(encoded);
    if (!again)
        __builtin_trap(); // a document we wrote ourselves must read back
    if (trovefold::sync::encodeSnapshot(*again) != encoded)
        __builtin_trap();
    return 0;
}
